// The window's controls, drawn over the picture by the window and never part of the emulated
// display: play/pause, one display frame on, start over, and a timeline of the run's virtual
// time to seek in, with the time of the retrace shown (mm:ss.cc) and its frame number. A strip
// along the bottom of the window, in straight-alpha ARGB pixels that either presenter lays
// over the picture; its icons and digits are drawn with the adapter's 8 x 8 ROM font and a few
// bitmaps of the same kind.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/clock.hpp"
#include "window/scaling.hpp"

namespace marquee {

enum class OverlayControl : std::uint8_t { none, play_pause, step, restart, timeline };

struct OverlayLayout {
  PixelRect bar;  // the strip, in the drawable's pixels
  // Inside the bar, in the bar's own pixels (x and y from its top left corner).
  PixelRect play_pause, step, restart, timeline, time_text;
  int unit = 1;        // pixels per pixel of an icon
  int text_scale = 1;  // pixels per pixel of a glyph
  friend bool operator==(const OverlayLayout&, const OverlayLayout&) = default;
};

// The strip for a drawable of `width` x `height` pixels, its size in step with the window's.
OverlayLayout overlay_layout(int width, int height);

// What is under the drawable's pixel (x, y).
OverlayControl overlay_control_at(const OverlayLayout& layout, int x, int y);

// The virtual time under the drawable's column x, for a timeline from 0 to `span`.
Clock overlay_time_at(const OverlayLayout& layout, int x, Clock span);

struct OverlayView {
  bool paused = false;
  std::uint64_t frame = 0;  // the retrace shown
  Clock span = 0;           // the end of the timeline
  OverlayControl hovered = OverlayControl::none;
  friend bool operator==(const OverlayView&, const OverlayView&) = default;
};

// "mm:ss.cc" (minutes go on past 99), rounded down to the hundredth.
void format_virtual_time(Clock t, char (&out)[24]);

// The strip's pixels, layout.bar.width x layout.bar.height, top row first, as 0xAARRGGBB.
void draw_overlay(const OverlayLayout& layout, const OverlayView& view,
                  std::vector<std::uint32_t>& argb);

}  // namespace marquee
