// What the monitor shows, as 8-bit RGB: mode 13h at 320 x 200, text mode at 720 x 400 with
// 9-dot cells, black while the display is blanked.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/machine.hpp"

namespace marquee {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, top row first
  // The display is 4:3; a pixel is (4 / 3) / (width / height) as wide as it is high.
  int pixel_aspect_x = 1, pixel_aspect_y = 1;
};

// The DAC's 6-bit component as an 8-bit one.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) {
  return static_cast<std::uint8_t>(((v & 0x3F) * 255 + 31) / 63);
}

void render_display(const DisplayView& view, RgbImage& out);

}  // namespace marquee
