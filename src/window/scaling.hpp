// Where the 4:3 picture goes in a window and how its pixels are scaled there: sharp-bilinear,
// which is exact nearest-neighbour wherever the target is a whole multiple of the source and
// otherwise blends only along the seams between source pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marquee {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The union of two rectangles (an empty one adds nothing).
PixelRect bounding_union(PixelRect a, PixelRect b);

// The largest 4:3 rectangle inside a drawable of `width` x `height` pixels, centred.
PixelRect fit_four_thirds(int width, int height);

// Sharp-bilinear along one axis: the source is enlarged by a whole factor (nearest-neighbour)
// to at least the target size, then filtered linearly down to the target size, pixel centre on
// pixel centre, as a GPU samples a texture with linear filtering and clamped edges.
int prescale_factor(int source, int target);

// Target pixel i = source[first] x (256 - weight) / 256 + source[second] x weight / 256.
struct AxisTap {
  std::uint16_t first = 0, second = 0;
  std::uint16_t weight = 0;  // 0..256
};
std::vector<AxisTap> sharp_bilinear_taps(int source, int target);

// a x (256 - w) / 256 + b x w / 256, for each of the four bytes of a 32-bit pixel.
constexpr std::uint32_t blend_pixels(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t v = 256 - w;
  const std::uint32_t low = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
  const std::uint32_t high =
      ((a >> 8 & 0x00FF00FFu) * v + (b >> 8 & 0x00FF00FFu) * w) & 0xFF00FF00u;
  return low | high;
}

// Scales 32-bit pixels (any byte order: each byte is blended on its own) into a target area.
class SoftwareScaler {
 public:
  // The source is source_width x source_height; its image lands on `target` of the drawable.
  void configure(int source_width, int source_height, PixelRect target);
  PixelRect target() const { return target_; }

  // The target pixels that depend on a changed part of the source (drawable coordinates).
  PixelRect affected(PixelRect source_dirty) const;

  // Writes the pixels of `area` (drawable coordinates, inside target()) into `drawable`, whose
  // rows are `pitch` pixels apart.
  void scale(std::span<const std::uint32_t> source, PixelRect area, std::uint32_t* drawable,
             int pitch);

 private:
  const std::uint32_t* scaled_row(std::span<const std::uint32_t> source, int row, int x0, int x1);

  int source_width_ = 0, source_height_ = 0;
  PixelRect target_;
  std::vector<AxisTap> columns_, rows_;
  // For each source column and row, the first and one past the last target pixel using it.
  std::vector<int> column_begin_, column_end_, row_begin_, row_end_;
  int whole_columns_ = 0;  // target width / source width when that is whole, else 0
  // Source rows scaled horizontally, the last two asked for (keyed by source row).
  std::vector<std::uint32_t> row_cache_[2];
  int cached_row_[2] = {-1, -1};
  int last_used_ = 1;
};

}  // namespace marquee
