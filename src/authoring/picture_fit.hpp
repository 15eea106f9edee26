// Laying a picture of any size onto the show's 320 x 200 pixels, which a VGA monitor shows at
// 4:3: each pixel is 5/6 as wide as it is tall.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "authoring/picture_file.hpp"

namespace marquee {

enum class PictureFit {
  cover,    // fills the screen, the picture's aspect kept, what overflows cut off evenly
  contain,  // the whole picture, its aspect kept, the rest of the screen the background
  stretch,  // the whole picture over the whole screen, its aspect given up
};

// "cover", "contain", "stretch".
std::optional<PictureFit> parse_picture_fit(std::string_view name);
std::string_view picture_fit_name(PictureFit fit);

// The picture (8-bit sRGB with alpha) resized in linear light with a Lanczos-3 filter, as a
// square-pixel picture fills a 4:3 screen, and laid over `background` (8-bit sRGB) where it is
// transparent or does not reach: 320 x 200 opaque RGBA pixels. A picture of 320 x 200 is
// taken as it is (it has the show's pixels already): only its transparent pixels change.
std::vector<std::uint8_t> fit_picture(const PictureImage& image, PictureFit fit,
                                      std::array<std::uint8_t, 3> background);

// Only the transparent pixels laid over `background`, for a picture of the show's size.
std::vector<std::uint8_t> over_background(const PictureImage& image,
                                          std::array<std::uint8_t, 3> background);

}  // namespace marquee
