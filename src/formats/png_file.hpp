// PNG files of display images (libpng).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kit/display_image.hpp"

namespace marquee {

class ImageFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes an 8-bit RGB PNG whose pHYs chunk carries the pixel aspect. Errors name `shown_as`
// when given (the file as the user will find it, for one written in a staging folder).
void write_png(const std::filesystem::path& path, const RgbImage& image,
               const std::filesystem::path& shown_as = {});
// Writes a palette PNG of the image's colours, exact: the entries its pixels use, each colour once,
// in as few bits a pixel as they need; the pHYs chunk carries the pixel aspect.
void write_png(const std::filesystem::path& path, const IndexedImage& image, PixelAspect aspect,
               const std::filesystem::path& shown_as = {});
// "frame-000042.png": the name of frame 42 in a folder of frames.
std::string frame_file_name(std::uint64_t frame);

// Reads any PNG as 8-bit RGB (for tests and golden images).
RgbImage read_png(const std::filesystem::path& path);

}  // namespace marquee
