/*
 * Finds out which parts of the display differ from the one seen at the last update, and keeps an
 * XRGB rendering of it current. Consecutive unblanked graphics frames take a fast path: frame
 * buffer and DAC are compared with a snapshot, changed tiles are joined into rectangles, and only
 * those are converted again. Otherwise the snapshot decides whether anything changed; if so the
 * whole image is drawn and compared with the previous one. Both paths share the tile flags and the
 * dirty region, which update() clears first. The snapshot also serves capture(), which needs no
 * view.
 */
#include "window/display_tracker.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marquee {
namespace {

// What of each plane the text mode shows: 80 x 25 cells at even offsets, 256 glyphs of 16 rows
// in 32-byte slots.
constexpr std::size_t text_cell_bytes = 4000;
constexpr std::size_t glyph_bytes = 8192;

// Comparing and copying a snapshot both walk the parts through this one function, so the order of
// the visits is the layout of `screen_`.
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

}  // namespace

DisplayTracker::DisplayTracker() {
  // There is at most one rectangle per tile, and one open run per tile column, so these lists do
  // not grow while frames are tracked.
  dirty_.rects.reserve(tile_columns * tile_rows);
  dirty_.changed.reserve(tile_columns * tile_rows * 8);
  reaching_.reserve(tile_columns);
  reaching_next_.reserve(tile_columns);
}

// True when `view` would look the same as the snapshot. The mode is compared first because it
// fixes the layout and size of `screen_`, which the byte comparison below relies on.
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
    // `same` short-circuits, so after the first difference the remaining parts are walked but no
    // longer compared.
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
  // Text needs 2 x 4000 + 8192 = 16192 bytes, graphics the whole frame buffer.
  screen_.resize(view.mode == VideoMode::graphics ? view.frame_buffer.size()
                                                  : 2 * text_cell_bytes + glyph_bytes);
  std::size_t at = 0;
  for_each_shown_part(view, [&](const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(screen_.data() + at, bytes, n);
    at += n;
  });
  // The next update may work in place, and a DAC change is then looked up in the entry set of each
  // tile, including tiles whose pixels have not changed since.
  if (mode_ == VideoMode::graphics) {
    for (std::size_t tile = 0; tile < tile_entries_.size(); ++tile) note_tile_entries(tile);
  }
}

namespace {
// The tile counts must divide 320 and 200 evenly; pixels left over at an edge would belong to no
// tile.
constexpr int graphics_width = 320, graphics_height = 200;
constexpr int tile_width = graphics_width / DisplayTracker::tile_columns;
constexpr int tile_height = graphics_height / DisplayTracker::tile_rows;
}  // namespace

// Rebuilds the set of DAC entries that one tile shows. It reads `screen_`, not the view, so the
// new pixels must have been copied there first.
void DisplayTracker::note_tile_entries(std::size_t tile) {
  const std::size_t row = tile / tile_columns, column = tile % tile_columns;
  const std::uint8_t* first =
      screen_.data() + row * tile_height * graphics_width + column * tile_width;
  // A flag for each entry shown, then packed into bits: stores that do not wait for each
  // other, where setting the bits one pixel at a time would.
  alignas(16) std::array<std::uint8_t, 256> shown{};
  for (int y = 0; y < tile_height; ++y) {
    for (int x = 0; x < tile_width; ++x) shown[first[y * graphics_width + x]] = 1;
  }
  EntrySet& entries = tile_entries_[tile];
  for (std::size_t word = 0; word < entries.size(); ++word) {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    // Sixteen flags at a time, into sixteen bits.
    for (std::size_t part = 0; part < 4; ++part) {
      const __m128i flags =
          _mm_load_si128(reinterpret_cast<const __m128i*>(&shown[64 * word + 16 * part]));
      // movemask takes the top bit of each byte, which a flag of 1 leaves clear; the comparison
      // first turns it into 0xFF.
      const auto mask =
          static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(flags, _mm_setzero_si128())));
      bits |= std::uint64_t{mask} << (16 * part);
    }
#else
    for (std::size_t bit = 0; bit < 64; ++bit) {
      bits |= std::uint64_t{shown[64 * word + bit]} << bit;
    }
#endif
    entries[word] = bits;
  }
}

// Brings the snapshot up to date while it compares, marks the tiles to draw in `tile_changed_`,
// and returns whether there are any.
bool DisplayTracker::take_graphics_changes(const DisplayView& view) {
  // A tile changed when one of its bytes did, or when it shows a DAC entry that changed.
  bool any_tile_changed = false;
  for (int y = 0; y < graphics_height; ++y) {
    const std::uint8_t* now = view.frame_buffer.data() + y * graphics_width;
    std::uint8_t* before = screen_.data() + y * graphics_width;
    if (std::memcmp(now, before, graphics_width) == 0) continue;
    bool* changed = &tile_changed_[static_cast<std::size_t>(y / tile_height * tile_columns)];
    for (int column = 0; column < tile_columns; ++column) {
      if (!changed[column] &&
          std::memcmp(now + column * tile_width, before + column * tile_width, tile_width) != 0) {
        changed[column] = true;
        any_tile_changed = true;
      }
    }
    // Copied only after all the tiles of the row have been compared, and for marked tiles too, so
    // that the snapshot ends up equal to the frame.
    std::memcpy(before, now, graphics_width);
  }
  // Must come before the DAC is looked at, and before the early return: the sets have to describe
  // the new pixels, for this frame's DAC change or a later one.
  for (std::size_t tile = 0; tile < tile_changed_.size(); ++tile) {
    if (tile_changed_[tile]) note_tile_entries(tile);
  }
  if (std::memcmp(view.dac.data(), dac_.data(), dac_.size()) == 0) return any_tile_changed;
  EntrySet entries_changed{};
  for (std::size_t e = 0; e < 256; ++e) {
    const std::uint8_t* now = &view.dac[3 * e];
    const std::uint8_t* before = &dac_[3 * e];
    if (now[0] != before[0] || now[1] != before[1] || now[2] != before[2]) {
      // Four words of 64 bits: entry 200 is bit 8 of word 3.
      entries_changed[e >> 6] |= std::uint64_t{1} << (e & 63);
    }
  }
  std::ranges::copy(view.dac, dac_.begin());
  for (std::size_t tile = 0; tile < tile_changed_.size(); ++tile) {
    const EntrySet& shown = tile_entries_[tile];
    // An entry that changed but is not shown in a tile leaves that tile alone, so cycling unused
    // colours costs no drawing.
    if ((shown[0] & entries_changed[0]) | (shown[1] & entries_changed[1]) |
        (shown[2] & entries_changed[2]) | (shown[3] & entries_changed[3])) {
      tile_changed_[tile] = true;
      any_tile_changed = true;
    }
  }
  return any_tile_changed;
}

// Redraws the rectangles that collect_rects() found and records in `dirty_.changed` the smaller
// areas whose colours really differ. That list can stay empty while `rects` is not: a pixel that
// goes from one index to another of the same colour marks its tile but changes nothing here.
void DisplayTracker::render_changed_tiles(const DisplayView& view) {
  const XrgbPalette palette = display_xrgb_palette(view);
  std::uint32_t* fresh = fresh_row_.data();
  for (const PixelRect& r : dirty_.rects) {
    PixelRect run;  // rows that changed, one after another
    for (int y = r.y; y < r.bottom(); ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * image_.width + r.x;
      const std::uint8_t* index = view.frame_buffer.data() + row;
      std::uint32_t* out = image_.pixels.data() + row;
      // Converted aside and compared whole, then only what differs is copied in.
      for (int x = 0; x < r.width; ++x) fresh[x] = palette[index[x]];
      const std::size_t bytes = static_cast<std::size_t>(r.width) * sizeof(std::uint32_t);
      if (std::memcmp(fresh, out, bytes) == 0) {
        if (!run.empty()) dirty_.changed.push_back(run);
        run = {};
        continue;
      }
      // The rows are known to differ, so both scans stop at a differing pixel and need no bounds
      // check.
      int first = 0, last = r.width;
      while (fresh[first] == out[first]) ++first;
      while (fresh[last - 1] == out[last - 1]) --last;
      std::memcpy(out + first, fresh + first, static_cast<std::size_t>(last - first) * 4);
      // The run grows to cover each row's span: x 4 to 6 on row 10 and x 8 to 9 on row 11 give x 4
      // to 9, two rows high. It may therefore include unchanged pixels.
      run = bounding_union(run, {r.x + first, y, last - first, 1});
    }
    if (!run.empty()) dirty_.changed.push_back(run);
  }
}

// Draws all of `image_`. In text mode the indexed picture is made in `text_` first, and capture()
// hands that out later.
void DisplayTracker::render_whole(const DisplayView& view) {
  const std::uint8_t* index;
  XrgbPalette palette;
  if (view.mode == VideoMode::graphics) {
    image_.width = 320;
    image_.height = 200;
    index = view.frame_buffer.data();
    palette = display_xrgb_palette(view);
  } else {
    capture_display(view, text_);
    image_.width = text_.width;
    image_.height = text_.height;
    index = text_.pixels.data();
    palette = xrgb_palette(text_.palette);
  }
  image_.pixels.resize(static_cast<std::size_t>(image_.width) * image_.height);
  for (std::uint32_t& pixel : image_.pixels) pixel = palette[*index++];
}

void DisplayTracker::capture(IndexedImage& out) const {
  if (!seen_ || mode_ != VideoMode::graphics) {
    out = text_;
    return;
  }
  // In graphics mode `text_` is out of date, but `screen_` holds one index per pixel and in-place
  // updates keep it current.
  out.width = 320;
  out.height = 200;
  out.pixels.assign(screen_.begin(), screen_.end());
  if (blanked_) {
    // While blanked, the indices may lag behind the frame buffer, since matches_snapshot() ignores
    // memory then; an all-zero palette makes them black whatever they are.
    out.palette.fill(0);
  } else {
    std::ranges::transform(dac_, out.palette.begin(), dac_to_8bit);
  }
}

// Marks the tiles in which two renderings differ. Both images must have the same size, as one row
// stride serves for both.
void DisplayTracker::mark_image_changes() {
  const int width = image_.width, height = image_.height;
  // Each tile ends where the next begins, even when the width does not divide evenly, so no column
  // of pixels is left out.
  const auto tile_x = [&](int column) { return column * width / tile_columns; };
  const std::size_t row_pixels = static_cast<std::size_t>(width);
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* now = image_.pixels.data() + y * row_pixels;
    const std::uint32_t* before = previous_.pixels.data() + y * row_pixels;
    if (std::memcmp(now, before, row_pixels * 4) == 0) continue;
    bool* changed = &tile_changed_[static_cast<std::size_t>(y * tile_rows / height * tile_columns)];
    for (int column = 0; column < tile_columns; ++column) {
      const std::size_t at = static_cast<std::size_t>(tile_x(column));
      const std::size_t bytes = 4 * (static_cast<std::size_t>(tile_x(column + 1)) - at);
      if (!changed[column] && std::memcmp(now + at, before + at, bytes) != 0) {
        changed[column] = true;
      }
    }
  }
}

// Turns `tile_changed_` into rectangles and their common bounds. `reaching_` lists the rectangles
// that end at the bottom of the row of tiles just done, the only ones a run below can lengthen.
void DisplayTracker::collect_rects() {
  const int width = image_.width, height = image_.height;
  const auto tile_x = [&](int column) { return column * width / tile_columns; };
  const auto tile_y = [&](int row) { return row * height / tile_rows; };
  // Runs of changed tiles along each row of tiles; a run right below one of the same extent
  // lengthens it.
  reaching_.clear();
  for (int row = 0; row < tile_rows; ++row) {
    reaching_next_.clear();
    const bool* changed = &tile_changed_[static_cast<std::size_t>(row * tile_columns)];
    for (int column = 0; column < tile_columns;) {
      if (!changed[column]) {
        ++column;
        continue;
      }
      const int first = column;
      while (column < tile_columns && changed[column]) ++column;
      const PixelRect run{tile_x(first), tile_y(row), tile_x(column) - tile_x(first),
                          tile_y(row + 1) - tile_y(row)};
      // One past the last rectangle means that no match was found; otherwise it becomes the index
      // of the one lengthened.
      std::size_t index = dirty_.rects.size();
      for (std::size_t i : reaching_) {
        PixelRect& above = dirty_.rects[i];
        // Tiles 2 to 4 changed in two successive rows give one rectangle two tiles high; with 2 to
        // 5 in the second row the extents differ and a new one starts.
        if (above.x == run.x && above.width == run.width) {
          above.height += run.height;
          index = i;
          break;
        }
      }
      if (index == dirty_.rects.size()) dirty_.rects.push_back(run);
      // Listed whether new or lengthened, so a rectangle can go on growing row after row.
      reaching_next_.push_back(index);
    }
    std::swap(reaching_, reaching_next_);
  }
  for (const PixelRect& r : dirty_.rects) dirty_.bounds = bounding_union(dirty_.bounds, r);
}

// Returns what changed since the last call, empty when nothing did. The result refers to a member
// that the next call clears.
const DirtyRegion& DisplayTracker::update(const DisplayView& view) {
  dirty_.rects.clear();
  dirty_.changed.clear();
  dirty_.bounds = {};
  tile_changed_.fill(false);
  // The picture of the show changes in place: the frame buffer and the DAC tell where, far more
  // cheaply than comparing renderings, and only those tiles are drawn again.
  const bool picture_in_place = seen_ && mode_ == VideoMode::graphics &&
                                view.mode == VideoMode::graphics && !blanked_ && !view.blanked;
  if (picture_in_place) {
    // The order matters: the flags make the rectangles, and the rectangles tell what to draw.
    if (!take_graphics_changes(view)) return dirty_;
    collect_rects();
    render_changed_tiles(view);
    return dirty_;
  }
  if (matches_snapshot(view)) return dirty_;
  take_snapshot(view);
  // `image_` is current even after frames drawn in place, so the swap makes it the picture to
  // compare with, and the older buffer is drawn over.
  std::swap(image_, previous_);
  render_whole(view);
  // After a change of size, as on the very first update, there is nothing to compare tile by tile,
  // so the whole image counts as changed.
  if (image_.width != previous_.width || image_.height != previous_.height) {
    dirty_.bounds = {0, 0, image_.width, image_.height};
    dirty_.rects.push_back(dirty_.bounds);
  } else {
    mark_image_changes();
    collect_rects();
  }
  // Rendered whole, and compared only tile by tile.
  dirty_.changed = dirty_.rects;
  return dirty_;
}

}  // namespace marquee
