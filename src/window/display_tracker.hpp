// Follows what the emulated monitor shows from retrace to retrace, so that a window converts,
// uploads and presents only what changed. The show's picture changes in place: its frame buffer
// and DAC are compared with the last ones seen, tile by tile, and only the tiles that changed are
// drawn again, from the colour indices straight into 32-bit pixels. Anything else (text mode, a
// mode switch, blanking) is rendered whole and compared as rendered.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kit/display_image.hpp"
#include "machine/machine.hpp"
#include "window/scaling.hpp"

namespace marquee {

// The parts of the image that changed, as rectangles that do not overlap; tiles of 1/20 of the
// width by 1/25 of the height (16 x 8 pixels in mode 13h, 4 x 1 cells in text mode) are merged
// into runs along each row of tiles and runs of equal extent down the rows, so that the chasing
// lights around a picture's frame are four thin rectangles and not the whole picture.
struct DirtyRegion {
  std::vector<PixelRect> rects;
  // Inside those, what a window draws again: of each rectangle, the runs of rows whose pixels
  // changed, across the part of them that did (a tile that a colour change marks often shows
  // that colour in a few of its pixels only).
  std::vector<PixelRect> changed;
  PixelRect bounds;
  bool empty() const { return rects.empty(); }
};

class DisplayTracker {
 public:
  static constexpr int tile_columns = 20, tile_rows = 25;

  DisplayTracker();

  // What of image() differs from what the previous call left there: nothing when the picture
  // did not change, all of it on the first call and when the resolution changes.
  const DirtyRegion& update(const DisplayView& view);
  const XrgbImage& image() const { return image_; }
  // The display last seen as colour indices and palette, as `marquee frames` writes it.
  void capture(IndexedImage& out) const;

 private:
  bool matches_snapshot(const DisplayView& view) const;
  void take_snapshot(const DisplayView& view);
  void render_whole(const DisplayView& view);
  void render_changed_tiles(const DisplayView& view);

  bool seen_ = false;
  VideoMode mode_ = VideoMode::text;
  bool blanked_ = false;
  std::array<std::uint8_t, 768> dac_{};
  std::array<std::uint8_t, 16> attribute_map_{};
  // Mode 13h: the frame buffer. Text mode: the characters, the attributes and the glyphs.
  std::vector<std::uint8_t> screen_;
  // Marks the tiles whose pixels or colours changed and takes the new ones into the snapshot;
  // false when none did.
  bool take_graphics_changes(const DisplayView& view);
  void mark_image_changes();
  void collect_rects();

  std::array<std::uint32_t, 320> fresh_row_{};  // a row of changed tiles, converted
  IndexedImage text_;                           // text mode's rendering as colour indices
  XrgbImage image_, previous_;
  std::array<bool, tile_columns * tile_rows> tile_changed_{};
  // Mode 13h: the DAC entries that each tile of the snapshot shows, 256 bits a tile, so that a
  // change of colours finds its tiles without looking at their pixels.
  using EntrySet = std::array<std::uint64_t, 4>;
  std::array<EntrySet, tile_columns * tile_rows> tile_entries_{};
  void note_tile_entries(std::size_t tile);
  std::vector<std::size_t> reaching_, reaching_next_;  // rectangles that reach the row above
  DirtyRegion dirty_;
};

}  // namespace marquee
