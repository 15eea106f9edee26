/*
 * Lays out, hit-tests and draws a playback bar along the bottom of a window: three buttons, a
 * timeline and the time with the frame number. overlay_layout turns the window size into
 * rectangles, and the hit test, the timeline seek and the drawing all read that same layout, so
 * clicks match the picture only while it fits the current size. The bar is placed in window
 * coordinates, everything inside it relative to the bar's corner. No state is kept between calls;
 * drawing refills a pixel buffer the size of the bar.
 */
#include "window/overlay.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "machine/rom_fonts.hpp"

namespace marquee {
namespace {

__extension__ typedef unsigned __int128 Wide;  // clock x 100 overflows 64 bits

constexpr std::uint32_t bar_colour = 0xB0000000;
constexpr std::uint32_t hover_colour = 0x40FFFFFF;
constexpr std::uint32_t icon_colour = 0xFFFFFFFF;
constexpr std::uint32_t track_colour = 0xFF606060;
constexpr std::uint32_t played_colour = 0xFFC0C0C0;
constexpr std::uint32_t text_colour = 0xFFFFFFFF;

// Button icons of 8 x 8, one byte a row, bit 7 the leftmost pixel.
using Icon = std::array<std::uint8_t, 8>;
constexpr Icon play_icon = {0x80, 0xE0, 0xF8, 0xFE, 0xF8, 0xE0, 0x80, 0x00};
constexpr Icon pause_icon = {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0x00};
constexpr Icon step_icon = {0x84, 0xC4, 0xE4, 0xF4, 0xE4, 0xC4, 0x84, 0x00};
constexpr Icon restart_icon = {0x84, 0x8C, 0x9C, 0xBC, 0x9C, 0x8C, 0x84, 0x00};

// Room for "mm:ss.cc #ffffff": a frame number of 6 digits is over 3 hours of show.
constexpr int text_columns = 16;
constexpr int button_units = 12;  // a square button of 12 icon pixels, the icon in its middle

// Right and bottom edges are exclusive, so buttons that touch never both claim a pixel.
bool inside(const PixelRect& r, int x, int y) {
  return x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
}

// Clips its painting to a buffer it only refers to: the vector must already hold width x height
// pixels and outlive the canvas.
class Canvas {
 public:
  Canvas(std::vector<std::uint32_t>& pixels, int width, int height)
      : pixels_(pixels), width_(width), height_(height) {}

  // Overwrites pixels, alpha included, instead of blending them with what was there.
  void fill(PixelRect r, std::uint32_t colour) {
    const int x0 = std::max(0, r.x), x1 = std::min(width_, r.right());
    const int y0 = std::max(0, r.y), y1 = std::min(height_, r.bottom());
    // Also drops negative widths, which bitmap() passes for pixels that start beyond its clip
    // edge.
    if (x0 >= x1 || y0 >= y1) return;
    for (int y = y0; y < y1; ++y) {
      std::fill(&pixels_[static_cast<std::size_t>(y) * width_ + x0],
                &pixels_[static_cast<std::size_t>(y) * width_ + x1], colour);
    }
  }
  // An 8 x 8 bitmap (8 bytes from `rows`) at (x, y), each of its pixels scale x scale.
  void bitmap(const std::uint8_t* rows, int x, int y, int scale, std::uint32_t colour,
              int clip_right) {
    for (int row = 0; row < 8; ++row) {
      for (int column = 0; column < 8; ++column) {
        // Clear bits leave the background as it is.
        if (!(rows[row] & (0x80 >> column))) continue;
        const int left = x + column * scale;
        fill({left, y + row * scale, std::min(scale, clip_right - left), scale}, colour);
      }
    }
  }

 private:
  std::vector<std::uint32_t>& pixels_;
  int width_, height_;
};

}  // namespace

// At 1280 x 960 the unit is 4: the bar is 48 high, the buttons start at 4, 52 and 100, the text
// (scale 2, 256 wide) at 1020, and the timeline runs from 156 for 856 pixels.
OverlayLayout overlay_layout(int width, int height) {
  OverlayLayout layout;
  const int unit = std::clamp(std::min(width / 320, height / 240), 1, 8);
  layout.unit = unit;
  layout.text_scale = std::max(1, 2 * unit / 3);
  const int bar_height = button_units * unit;
  layout.bar = {0, std::max(0, height - bar_height), width, std::min(height, bar_height)};
  const int button = button_units * unit;
  int x = unit;
  for (PixelRect* r : {&layout.play_pause, &layout.step, &layout.restart}) {
    *r = {x, 0, button, button};
    x += button;
  }
  const int text_width = text_columns * 8 * layout.text_scale;
  const int text_height = 8 * layout.text_scale;
  // In a narrow window the text stays right of the buttons and may run past the edge; the
  // timeline's width then comes out as 0, so it is neither drawn nor hit.
  layout.time_text = {std::max(x, width - unit - text_width), (bar_height - text_height) / 2,
                      text_width, text_height};
  x += 2 * unit;
  layout.timeline = {x, 0, std::max(0, layout.time_text.x - 2 * unit - x), bar_height};
  return layout;
}

OverlayControl overlay_control_at(const OverlayLayout& layout, int x, int y) {
  if (!inside(layout.bar, x, y)) return OverlayControl::none;
  x -= layout.bar.x;
  y -= layout.bar.y;
  if (inside(layout.play_pause, x, y)) return OverlayControl::play_pause;
  if (inside(layout.step, x, y)) return OverlayControl::step;
  if (inside(layout.restart, x, y)) return OverlayControl::restart;
  if (inside(layout.timeline, x, y)) return OverlayControl::timeline;
  return OverlayControl::none;
}

// Positions beyond either end are clamped, so a drag may leave the track. Dividing by width - 1
// lets the last pixel reach the full span: on a track 101 wide, pixel 50 gives half of it.
Clock overlay_time_at(const OverlayLayout& layout, int x, Clock span) {
  const PixelRect& track = layout.timeline;
  if (track.width <= 1) return 0;
  const int along = std::clamp(x - layout.bar.x - track.x, 0, track.width - 1);
  return static_cast<Clock>(Wide{span} * static_cast<unsigned>(along) /
                            static_cast<unsigned>(track.width - 1));
}

// Rounds down to hundredths: 65.439 seconds is 6543 hundredths, printed as "01:05.43". Minutes do
// not wrap into hours.
void format_virtual_time(Clock t, char (&out)[24]) {
  const auto hundredths = static_cast<unsigned long long>(Wide{t} * 100 / second_cu);
  std::snprintf(out, sizeof out, "%02llu:%02llu.%02llu", hundredths / 6000, hundredths / 100 % 60,
                hundredths % 100);
}

void draw_overlay(const OverlayLayout& layout, const OverlayView& view,
                  std::vector<std::uint32_t>& argb) {
  const int width = layout.bar.width, height = layout.bar.height;
  argb.resize(static_cast<std::size_t>(width) * height);
  Canvas canvas(argb, width, height);
  // Covers the whole buffer, since resize keeps the pixels of an earlier drawing.
  canvas.fill({0, 0, width, height}, bar_colour);
  const int unit = layout.unit;

  const auto button = [&](const PixelRect& r, OverlayControl control, const Icon& icon) {
    if (view.hovered == control) canvas.fill(r, hover_colour);
    const int icon_offset = (button_units - 8) / 2 * unit;
    canvas.bitmap(icon.data(), r.x + icon_offset, r.y + icon_offset, unit, icon_colour, r.right());
  };
  button(layout.play_pause, OverlayControl::play_pause, view.paused ? play_icon : pause_icon);
  button(layout.step, OverlayControl::step, step_icon);
  button(layout.restart, OverlayControl::restart, restart_icon);

  const PixelRect& track = layout.timeline;
  // Below two units the handle does not fit, and the clamp that places it would have its bounds
  // reversed.
  if (track.width >= 2 * unit) {
    if (view.hovered == OverlayControl::timeline) canvas.fill(track, hover_colour);
    const Clock t = retrace_start_cu(view.frame);
    // At least 1, as it is a divisor below.
    const Clock span = std::max<Clock>(1, view.span);
    const int played =
        static_cast<int>(Wide{std::min(t, span)} * static_cast<unsigned>(track.width) / span);
    const int middle = track.y + track.height / 2;
    canvas.fill({track.x, middle - unit, track.width, 2 * unit}, track_colour);
    canvas.fill({track.x, middle - unit, played, 2 * unit}, played_colour);
    // Centred on the end of the played part, but kept within the track at both ends.
    const int handle = std::clamp(track.x + played - unit, track.x, track.right() - 2 * unit);
    canvas.fill({handle, middle - 4 * unit, 2 * unit, 8 * unit}, icon_colour);
  }

  char time[24];
  format_virtual_time(retrace_start_cu(view.frame), time);
  char text[48];
  std::snprintf(text, sizeof text, "%s #%llu", time, static_cast<unsigned long long>(view.frame));
  const int scale = layout.text_scale;
  const std::uint8_t* font = rom_font_8().data();
  int x = layout.time_text.x;
  // Stops at the first character starting beyond the text area; one that straddles the edge is cut
  // by the clip.
  for (const char* c = text; *c && x < layout.time_text.right(); ++c, x += 8 * scale) {
    canvas.bitmap(font + 8 * static_cast<std::uint8_t>(*c), x, layout.time_text.y, scale,
                  text_colour, std::min(width, layout.time_text.right()));
  }
}

}  // namespace marquee
