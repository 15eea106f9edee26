#include "media/display_image.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace marquee {
namespace {

constexpr int text_columns = 80, text_rows = 25, cell_width = 9, cell_height = 16;

// The DAC as 8-bit red, green and blue, converted once per image instead of once per pixel, in
// 4 bytes per entry so that a pixel is stored with one 4-byte copy; its fourth byte lands on the
// next pixel, which is written after it.
using Rgbx = std::array<std::uint8_t, 4>;
std::array<Rgbx, 256> dac_in_8bit(const DisplayView& view) {
  std::array<Rgbx, 256> colours;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = {dac_to_8bit(view.dac[3 * i]), dac_to_8bit(view.dac[3 * i + 1]),
                  dac_to_8bit(view.dac[3 * i + 2]), 0};
  }
  return colours;
}

void render_graphics(const DisplayView& view, RgbImage& out) {
  const std::array<Rgbx, 256> colours = dac_in_8bit(view);
  std::uint8_t* p = out.rgb.data();
  const std::size_t last = view.frame_buffer.size() - 1;
  for (std::size_t i = 0; i < last; ++i, p += 3) {
    std::memcpy(p, colours[view.frame_buffer[i]].data(), 4);
  }
  std::memcpy(p, colours[view.frame_buffer[last]].data(), 3);
}

void render_text(const DisplayView& view, RgbImage& out) {
  const std::array<Rgbx, 256> colours = dac_in_8bit(view);
  for (int row = 0; row < text_rows; ++row) {
    for (int column = 0; column < text_columns; ++column) {
      const std::size_t cell = 2 * static_cast<std::size_t>(row * text_columns + column);
      const std::uint8_t ch = view.text_plane0[cell];
      const std::uint8_t attribute = view.text_plane1[cell];
      // Bit 7 of the attribute selects blinking, so backgrounds have 8 colours.
      const std::uint8_t* fg = colours[view.attribute_map[attribute & 0x0F]].data();
      const std::uint8_t* bg = colours[view.attribute_map[(attribute >> 4) & 0x07]].data();
      // Line-drawing characters repeat their 8th column in the 9th.
      const bool line_graphics = ch >= 0xC0 && ch <= 0xDF;
      for (int y = 0; y < cell_height; ++y) {
        const std::uint8_t bits = view.font_plane[32 * ch + y];
        std::uint8_t* p =
            &out.rgb[3 * (static_cast<std::size_t>(row * cell_height + y) * out.width +
                          column * cell_width)];
        for (int x = 0; x < 8; ++x, p += 3) std::memcpy(p, (bits >> (7 - x)) & 1 ? fg : bg, 4);
        // The 9th column with 3 bytes: the next pixel may belong to a cell drawn before.
        std::memcpy(p, line_graphics && (bits & 1) ? fg : bg, 3);
      }
    }
  }
}

}  // namespace

void render_display(const DisplayView& view, RgbImage& out) {
  const bool graphics = view.mode == VideoMode::graphics;
  out.width = graphics ? 320 : text_columns * cell_width;
  out.height = graphics ? 200 : text_rows * cell_height;
  // 4:3 over 320 x 200 is 5:6 per pixel; over 720 x 400 it is 20:27.
  out.pixel_aspect_x = graphics ? 5 : 20;
  out.pixel_aspect_y = graphics ? 6 : 27;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  if (view.blanked) {
    std::ranges::fill(out.rgb, 0);
  } else if (graphics) {
    render_graphics(view, out);
  } else {
    render_text(view, out);
  }
}

}  // namespace marquee
