// Animated GIF of the display (giflib): lossless, since the display never shows more than the
// 256 colours of its palette, and small, since a frame holds only the rectangle that changed.
//
// Timing: GIF counts in hundredths of a second. Each frame starts at the hundredth nearest to
// the start of its retrace, so the delays add up to the exact length of the run instead of
// drifting by a rounding error per frame. Browsers slow delays below 2 hundredths down to 10,
// so a frame starts at least 2 hundredths after the one before it (and 2 before the end): a
// change that comes sooner is shown at the first retrace after that, if it is still on screen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "machine/clock.hpp"
#include "kit/display_image.hpp"

namespace marquee {

// The hundredth of a second nearest to the start of retrace k.
std::uint64_t centiseconds_at_retrace(std::uint64_t k);

// Picks the global colour table: of the palettes the frames show, the one whose colours make up
// the palettes of the most frames, so that those frames need no colour table of their own.
class GifPaletteSurvey {
 public:
  void add(const RgbPalette& palette);
  RgbPalette best() const;

 private:
  static constexpr std::size_t max_palettes = 4096;
  struct Seen {
    std::uint64_t frames = 0;
    RgbPalette palette{};
  };
  std::unordered_map<std::uint64_t, Seen> palettes_;  // by a hash of the palette
};

struct GifOptions {
  int width = 0, height = 0;
  RgbPalette global_palette{};
  std::uint64_t end_frame = 0;  // the animation covers retraces 0 .. end_frame - 1
  // The screen descriptor's pixel aspect byte: (aspect + 15) / 64 = pixel width / height, 0 for
  // none. Browsers ignore it; image viewers use it.
  std::uint8_t aspect_byte = 0;
};

class GifAnimationWriter {
 public:
  static constexpr std::uint64_t min_delay_cs = 2;

  // Writes `path`; errors name `target`, the file the user asked for. Throws std::runtime_error.
  GifAnimationWriter(const std::filesystem::path& path, const std::filesystem::path& target,
                     const GifOptions& options);
  ~GifAnimationWriter();
  GifAnimationWriter(const GifAnimationWriter&) = delete;
  GifAnimationWriter& operator=(const GifAnimationWriter&) = delete;

  // The display at retrace k, an image of the animation's size. Called for every retrace
  // k = 0, 1, ..., end_frame - 1 in order.
  void add_frame(std::uint64_t k, const IndexedImage& frame);
  // Ends the last frame at end_frame and closes the file.
  void finish();

  std::uint64_t images_written() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marquee
