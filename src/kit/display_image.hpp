// What the monitor shows: mode 13h at 320 x 200, text mode at 720 x 400 with 9-dot cells, black
// while the display is blanked. As colour indices through a palette (at most 256 colours, which
// GIF keeps losslessly and a video encoder converts once per colour) or as 8-bit RGB.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/machine.hpp"

namespace marquee {

// 256 x (red, green, blue), 8 bits each.
using RgbPalette = std::array<std::uint8_t, 768>;

struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width x height palette indices, top row first
  RgbPalette palette{};
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, top row first
  // The display is 4:3; a pixel is (4 / 3) / (width / height) as wide as it is high.
  int pixel_aspect_x = 1, pixel_aspect_y = 1;
};

// 32-bit pixels 0x00RRGGBB (blue first in memory on a little-endian machine): the layout that
// window systems and GPUs take without converting.
struct XrgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width x height, top row first
};
using XrgbPalette = std::array<std::uint32_t, 256>;

constexpr std::uint32_t xrgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return std::uint32_t{red} << 16 | std::uint32_t{green} << 8 | blue;
}

// How wide a pixel of a display image is against its height: the display is 4:3, so 5:6 over
// 320 x 200 and 20:27 over 720 x 400; square at any other width (a frame already made 4:3).
struct PixelAspect {
  int x = 1, y = 1;
};
PixelAspect display_pixel_aspect(int width);

// The DAC's 6-bit component as an 8-bit one.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
  return static_cast<std::uint8_t>(((v & 0x3F) * 255 + 31) / 63);
}

// The pixels are DAC entries (in text mode the entries the attribute map picks) and the palette
// is the DAC; a blanked display keeps its pixels and shows an all-black palette.
void capture_display(const DisplayView& view, IndexedImage& out);

void render_display(const DisplayView& view, RgbImage& out);

// The colours of an indexed image; the pixel aspect is left as `out` has it.
void indexed_to_rgb(const IndexedImage& image, RgbImage& out);

// What the display's colour indices show, as 0x00RRGGBB: the DAC, or black while blanked.
XrgbPalette display_xrgb_palette(const DisplayView& view);
XrgbPalette xrgb_palette(const RgbPalette& palette);

}  // namespace marquee
