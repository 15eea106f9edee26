#include "window/display_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace marquee {
namespace {

// What of each plane the text mode shows: 80 x 25 cells at even offsets, 256 glyphs of 16 rows
// in 32-byte slots.
constexpr std::size_t text_cell_bytes = 4000;
constexpr std::size_t glyph_bytes = 8192;

template <class Visit>
void for_each_shown_part(const DisplayView& view, Visit&& visit) {
  if (view.mode == VideoMode::graphics) {
    visit(view.frame_buffer.data(), view.frame_buffer.size());
  } else {
    visit(view.text_plane0.data(), text_cell_bytes);
    visit(view.text_plane1.data(), text_cell_bytes);
    visit(view.font_plane.data(), glyph_bytes);
  }
}

PixelRect changed_part(const RgbImage& now, const RgbImage& before) {
  const PixelRect all{0, 0, now.width, now.height};
  if (now.width != before.width || now.height != before.height) return all;
  const std::size_t row_bytes = static_cast<std::size_t>(now.width) * 3;
  int top = -1, bottom = -1, left = now.width, right = 0;
  for (int y = 0; y < now.height; ++y) {
    const std::uint8_t* a = now.rgb.data() + y * row_bytes;
    const std::uint8_t* b = before.rgb.data() + y * row_bytes;
    if (std::memcmp(a, b, row_bytes) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    int first = 0;
    while (first < left && std::memcmp(a + 3 * first, b + 3 * first, 3) == 0) ++first;
    left = std::min(left, first);
    int last = now.width - 1;
    while (last >= right && std::memcmp(a + 3 * last, b + 3 * last, 3) == 0) --last;
    right = std::max(right, last + 1);
  }
  if (top < 0) return {};
  return {left, top, right - left, bottom - top + 1};
}

}  // namespace

bool DisplayTracker::matches_snapshot(const DisplayView& view) const {
  if (!seen_ || view.mode != mode_ || view.blanked != blanked_) return false;
  // A blanked display is black whatever the memory and the palette hold.
  if (view.blanked) return true;
  if (!std::ranges::equal(view.dac, dac_) ||
      !std::ranges::equal(view.attribute_map, attribute_map_)) {
    return false;
  }
  std::size_t at = 0;
  bool same = true;
  for_each_shown_part(view, [&](const std::uint8_t* bytes, std::size_t n) {
    same = same && std::memcmp(screen_.data() + at, bytes, n) == 0;
    at += n;
  });
  return same;
}

void DisplayTracker::take_snapshot(const DisplayView& view) {
  seen_ = true;
  mode_ = view.mode;
  blanked_ = view.blanked;
  std::ranges::copy(view.dac, dac_.begin());
  std::ranges::copy(view.attribute_map, attribute_map_.begin());
  screen_.resize(view.mode == VideoMode::graphics ? view.frame_buffer.size()
                                                  : 2 * text_cell_bytes + glyph_bytes);
  std::size_t at = 0;
  for_each_shown_part(view, [&](const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(screen_.data() + at, bytes, n);
    at += n;
  });
}

PixelRect DisplayTracker::update(const DisplayView& view) {
  if (matches_snapshot(view)) return {};
  const bool first = !seen_;
  take_snapshot(view);
  std::swap(image_, previous_);
  render_display(view, image_);
  if (first) return {0, 0, image_.width, image_.height};
  return changed_part(image_, previous_);
}

}  // namespace marquee
