// The show's picture as a PNG file: an indexed PNG carries the picture's colour indices and
// palette as they are; any other PNG is a true-colour image for the quantiser.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/display_image.hpp"

namespace marquee {

class PictureFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The DAC holds 6 bits per component, a PNG palette 8. dac_to_8bit (display_image.hpp) scales
// to the nearest 8-bit value and this takes the nearest 6-bit value back, so every 6-bit value
// survives the trip.
constexpr std::uint8_t dac_from_8bit(std::uint8_t v) {
  return static_cast<std::uint8_t>((v * 63 + 127) / 255);
}

// Far beyond any scan or photo an author brings, and small enough to hold and resize in memory.
inline constexpr std::uint64_t max_picture_pixels = 40'000'000;
inline constexpr std::uint64_t max_picture_side = 16'384;
constexpr bool picture_too_large(std::uint64_t width, std::uint64_t height) {
  return width > max_picture_side || height > max_picture_side ||
         width * height > max_picture_pixels;
}

struct PictureImage {
  int width = 0;
  int height = 0;
  // An indexed PNG of the show's size, 320 x 200, keeps its indices and palette; every other
  // picture is read as colours.
  bool indexed = false;
  std::vector<std::uint8_t> indices;         // indexed: one byte per pixel
  std::array<std::uint8_t, 768> palette8{};  // indexed: 8-bit palette, missing entries 0
  int palette_entries = 0;                   // indexed: entries the PNG's palette has
  std::vector<std::uint8_t> rgba;            // true colour: 4 bytes per pixel, sRGB
  bool has_transparency = false;             // true colour: some pixel is not opaque
  const char* format = "PNG";                // for messages: "PNG", "JPEG", "WebP", "GIF"
  std::vector<std::string> warnings;         // what the reader read past, one line each
};

// The picture in whichever format its first bytes say: PNG, JPEG, WebP or GIF (the first frame
// of an animation). Throws PictureFileError naming the file for a missing, unreadable,
// corrupt or too large picture.
PictureImage read_picture_file(const std::filesystem::path& path);
PictureImage read_picture_png(const std::filesystem::path& path);
PictureImage read_picture_jpeg(const std::filesystem::path& path);
PictureImage read_picture_webp(const std::filesystem::path& path);
PictureImage read_picture_gif(const std::filesystem::path& path);

// Throws PictureFileError when a picture of this size is more than the readers take.
void refuse_too_large(const std::string& name, std::uint64_t width, std::uint64_t height);
// Sets has_transparency from the alpha of rgba.
void note_transparency(PictureImage& image);

// An 8-bit indexed PNG of 320 x 200 with a palette of 256 entries from the 6-bit palette
// (components above 63 are written as 255).
std::vector<std::uint8_t> encode_indexed_png(std::span<const std::uint8_t> pixels,
                                             std::span<const std::uint8_t> palette6, int width,
                                             int height);

}  // namespace marquee
