/*
 * Resamples an indexed image to a fixed output size by looking up source columns and rows in
 * tables. The tables are rebuilt when the source size changes, and palette indices are copied
 * unaltered.
 */
#include "formats/nearest_scaler.hpp"

#include <cstring>

namespace marquee {

void NearestScaler::prepare(int source_width, int source_height) {
  if (source_width == source_width_ && source_height == source_height_) return;
  source_width_ = source_width;
  source_height_ = source_height;
  source_column_.resize(static_cast<std::size_t>(width_));
  source_row_.resize(static_cast<std::size_t>(height_));
  // Doubling from 320 to 640, x = 3 gives 7 * 320 / 1280 = 1, rounded down.
  for (int x = 0; x < width_; ++x) source_column_[x] = source_of(x, source_width, width_);
  for (int y = 0; y < height_; ++y) source_row_[y] = source_of(y, source_height, height_);
}

void NearestScaler::scale(const IndexedImage& source, IndexedImage& out) {
  prepare(source.width, source.height);
  out.width = width_;
  out.height = height_;
  out.palette = source.palette;
  out.pixels.resize(static_cast<std::size_t>(width_) * height_);
  const std::size_t row_bytes = static_cast<std::size_t>(width_);
  for (int y = 0; y < height_; ++y) {
    std::uint8_t* row = out.pixels.data() + y * row_bytes;
    // The row above is already finished, so it can be copied; from 200 to 400 rows, every second
    // row takes this path.
    if (y > 0 && source_row_[y] == source_row_[y - 1]) {
      std::memcpy(row, row - row_bytes, row_bytes);  // a repeated source row
      continue;
    }
    const std::uint8_t* from =
        source.pixels.data() + static_cast<std::size_t>(source_row_[y]) * source.width;
    for (int x = 0; x < width_; ++x) row[x] = from[source_column_[x]];
  }
}

}  // namespace marquee
