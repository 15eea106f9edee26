/*
 * Turns the state of the display into a picture, either palette indices with their palette or
 * plain RGB. Text cells are drawn from the character, attribute and font planes, while graphics
 * pixels are taken from the frame buffer as they are. RGB output of a text screen goes through the
 * indexed form first; graphics skip that step.
 */
#include "kit/display_image.hpp"

#include <algorithm>

namespace marquee {
namespace {

constexpr int text_columns = 80, text_rows = 25, cell_width = 9, cell_height = 16;

// Needs out.width set and out.pixels already sized, since it writes through raw pointers without
// resizing.
void capture_text(const DisplayView& view, IndexedImage& out) {
  for (int row = 0; row < text_rows; ++row) {
    for (int column = 0; column < text_columns; ++column) {
      // Cells sit at the even offsets of each plane: row 1, column 2 is at 2 * 82 = 164.
      const std::size_t cell = 2 * static_cast<std::size_t>(row * text_columns + column);
      const std::uint8_t ch = view.text_plane0[cell];
      const std::uint8_t attribute = view.text_plane1[cell];
      // Bit 7 of the attribute selects blinking, so backgrounds have 8 colours.
      const std::uint8_t fg = view.attribute_map[attribute & 0x0F];
      const std::uint8_t bg = view.attribute_map[(attribute >> 4) & 0x07];
      // Line-drawing characters repeat their 8th column in the 9th.
      const bool line_graphics = ch >= 0xC0 && ch <= 0xDF;
      for (int y = 0; y < cell_height; ++y) {
        // The font gives each character 32 bytes, of which the first 16 are drawn; character 0x41
        // starts at 2080.
        const std::uint8_t bits = view.font_plane[32 * ch + y];
        std::uint8_t* p = &out.pixels[static_cast<std::size_t>(row * cell_height + y) * out.width +
                                      static_cast<std::size_t>(column * cell_width)];
        for (int x = 0; x < cell_width; ++x) {
          // Bit 7 is the leftmost dot. The ninth dot repeats bit 0 for line graphics and is
          // background otherwise.
          const bool lit = x < 8 ? (bits >> (7 - x)) & 1 : line_graphics && (bits & 1);
          *p++ = lit ? fg : bg;
        }
      }
    }
  }
}

}  // namespace

void capture_display(const DisplayView& view, IndexedImage& out) {
  const bool graphics = view.mode == VideoMode::graphics;
  out.width = graphics ? 320 : text_columns * cell_width;
  out.height = graphics ? 200 : text_rows * cell_height;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  if (graphics) {
    // Copies the whole frame buffer, which must therefore hold no more than 320 x 200 entries.
    std::copy(view.frame_buffer.begin(), view.frame_buffer.end(), out.pixels.begin());
  } else {
    capture_text(view, out);
  }
  if (view.blanked) {
    out.palette.fill(0);
  } else {
    std::transform(view.dac.begin(), view.dac.end(), out.palette.begin(), dac_to_8bit);
  }
}

void indexed_to_rgb(const IndexedImage& image, RgbImage& out) {
  out.width = image.width;
  out.height = image.height;
  out.rgb.resize(image.pixels.size() * 3);
  std::uint8_t* p = out.rgb.data();
  for (std::uint8_t index : image.pixels) {
    // Index 255 reaches bytes 765..767, the end of the palette, so no pixel value can read past
    // it.
    const std::uint8_t* colour = &image.palette[3 * index];
    *p++ = colour[0];
    *p++ = colour[1];
    *p++ = colour[2];
  }
}

// Only the width decides. For 720 x 400, (4 / 3) / (720 / 400) is 20 / 27.
PixelAspect display_pixel_aspect(int width) {
  if (width == 320) return {5, 6};
  if (width == text_columns * cell_width) return {20, 27};
  return {};
}

// Takes components that are already 8-bit; display_xrgb_palette widens the DAC's 6-bit ones
// itself.
XrgbPalette xrgb_palette(const RgbPalette& palette) {
  XrgbPalette out;
  for (std::size_t e = 0; e < out.size(); ++e) {
    out[e] = xrgb(palette[3 * e], palette[3 * e + 1], palette[3 * e + 2]);
  }
  return out;
}

XrgbPalette display_xrgb_palette(const DisplayView& view) {
  XrgbPalette out{};
  if (view.blanked) return out;
  for (std::size_t e = 0; e < out.size(); ++e) {
    out[e] = xrgb(dac_to_8bit(view.dac[3 * e]), dac_to_8bit(view.dac[3 * e + 1]),
                  dac_to_8bit(view.dac[3 * e + 2]));
  }
  return out;
}

void render_display(const DisplayView& view, RgbImage& out) {
  if (view.mode == VideoMode::graphics) {
    // The show's picture goes straight through the palette into `out`, whose buffer is reused:
    // a window renders up to 70 of these a second.
    RgbPalette palette{};
    // While blanked the palette stays zeroed, which makes every pixel black.
    if (!view.blanked)
      std::transform(view.dac.begin(), view.dac.end(), palette.begin(), dac_to_8bit);
    out.width = 320;
    out.height = 200;
    out.rgb.resize(view.frame_buffer.size() * 3);
    std::uint8_t* p = out.rgb.data();
    for (std::uint8_t index : view.frame_buffer) {
      const std::uint8_t* colour = &palette[3 * index];
      *p++ = colour[0];
      *p++ = colour[1];
      *p++ = colour[2];
    }
  } else {
    IndexedImage indexed;
    capture_display(view, indexed);
    indexed_to_rgb(indexed, out);
  }
  // Set here for both branches, because indexed_to_rgb leaves the aspect alone.
  const PixelAspect aspect = display_pixel_aspect(out.width);
  out.pixel_aspect_x = aspect.x;
  out.pixel_aspect_y = aspect.y;
}

}  // namespace marquee
