// Nearest-neighbour resampling of indexed images: every output pixel takes the source pixel under
// its centre, so the pixels stay sharp and the colours stay the display's own. Used to put the
// 720 x 400 text screen and the 320 x 200 picture into one 4:3 frame.
#pragma once

#include <cstdint>
#include <vector>

#include "kit/display_image.hpp"

namespace marquee {

// The frame of a render: its size and the width of its pixel against its height.
struct FrameShape {
  int width = 0, height = 0;
  PixelAspect aspect;
};

// The frame of a render at `scale` (1 or more), shown at 320 x 240 times it: 320 x 200 times it
// with pixels 5/6 as wide as high ((4 / 3) / (320 / 200)), or 320 x 240 times it with square
// pixels.
constexpr FrameShape frame_shape(int scale, bool square_pixels) {
  if (square_pixels) return {320 * scale, 240 * scale, {1, 1}};
  return {320 * scale, 200 * scale, {5, 6}};
}

class NearestScaler {
 public:
  NearestScaler(int width, int height) : width_(width), height_(height) {}
  int width() const { return width_; }
  int height() const { return height_; }

  // `out` becomes width x height with the source's palette.
  void scale(const IndexedImage& source, IndexedImage& out);

  // Source column (row) of output column (row) i when `from` pixels map onto `to`.
  static int source_of(int i, int from, int to) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * from / (2 * std::int64_t{to}));
  }

 private:
  void prepare(int source_width, int source_height);

  int width_, height_;
  int source_width_ = 0, source_height_ = 0;
  std::vector<int> source_column_, source_row_;
};

}  // namespace marquee
