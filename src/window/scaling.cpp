#include "window/scaling.hpp"

#include <algorithm>
#include <cstring>

namespace marquee {

PixelRect bounding_union(PixelRect a, PixelRect b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

PixelRect fit_four_thirds(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  int w = width, h = height;
  if (width * 3 >= height * 4) {
    w = (height * 4 + 1) / 3;
  } else {
    h = (width * 3 + 2) / 4;
  }
  w = std::min(w, width);
  h = std::min(h, height);
  return {(width - w) / 2, (height - h) / 2, w, h};
}

int prescale_factor(int source, int target) {
  return std::max(1, (target + source - 1) / source);
}

std::vector<AxisTap> sharp_bilinear_taps(int source, int target) {
  std::vector<AxisTap> taps(static_cast<std::size_t>(std::max(target, 0)));
  const int factor = prescale_factor(source, target);
  const long long enlarged = static_cast<long long>(source) * factor;
  const long long den = 2LL * target;
  for (int i = 0; i < target; ++i) {
    // Target pixel i's centre, in pixels of the enlarged source, minus half a pixel: the two
    // enlarged pixels around it and the share of the second.
    const long long num = (2LL * i + 1) * enlarged - target;  // never negative: enlarged >= target
    const long long p0 = std::min(num / den, enlarged - 1);
    const long long p1 = std::min(p0 + 1, enlarged - 1);
    const long long share = (num - p0 * den) * 256;
    int weight = static_cast<int>((share + den / 2) / den);
    AxisTap tap;
    tap.first = static_cast<std::uint16_t>(p0 / factor);
    tap.second = static_cast<std::uint16_t>(p1 / factor);
    if (tap.first == tap.second || weight == 0) {
      weight = 0;
      tap.second = tap.first;
    } else if (weight >= 256) {
      weight = 0;
      tap.first = tap.second;
    }
    tap.weight = static_cast<std::uint16_t>(weight);
    taps[static_cast<std::size_t>(i)] = tap;
  }
  return taps;
}

void SoftwareScaler::configure(int source_width, int source_height, PixelRect target) {
  if (source_width == source_width_ && source_height == source_height_ && target == target_) {
    return;
  }
  source_width_ = source_width;
  source_height_ = source_height;
  target_ = target;
  columns_ = sharp_bilinear_taps(source_width, target.width);
  rows_ = sharp_bilinear_taps(source_height, target.height);
  for (auto& row : row_cache_) row.assign(static_cast<std::size_t>(target.width), 0);
  blended_.assign(static_cast<std::size_t>(target.width), 0);
}

namespace {

// The run of target pixels whose taps reach into source pixels [begin, end).
void affected_span(const std::vector<AxisTap>& taps, int begin, int end, int& lo, int& hi) {
  lo = static_cast<int>(taps.size());
  hi = 0;
  for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
    const AxisTap& t = taps[static_cast<std::size_t>(i)];
    const bool hit = (t.first >= begin && t.first < end) ||
                     (t.weight != 0 && t.second >= begin && t.second < end);
    if (hit) {
      lo = std::min(lo, i);
      hi = i + 1;
    }
  }
}

}  // namespace

PixelRect SoftwareScaler::affected(PixelRect dirty) const {
  if (dirty.empty() || target_.empty()) return {};
  int x0, x1, y0, y1;
  affected_span(columns_, dirty.x, dirty.right(), x0, x1);
  affected_span(rows_, dirty.y, dirty.bottom(), y0, y1);
  if (x1 <= x0 || y1 <= y0) return {};
  return {target_.x + x0, target_.y + y0, x1 - x0, y1 - y0};
}

const std::uint32_t* SoftwareScaler::scaled_row(std::span<const std::uint32_t> source, int row,
                                                int x0, int x1) {
  for (int slot = 0; slot < 2; ++slot) {
    if (cached_row_[slot] == row) {
      last_used_ = slot;
      return row_cache_[slot].data();
    }
  }
  // Keep the row handed out last: the caller may still be blending with it.
  const int slot = 1 - last_used_;
  last_used_ = slot;
  cached_row_[slot] = row;
  std::uint32_t* out = row_cache_[slot].data();
  const std::uint32_t* in = source.data() + static_cast<std::size_t>(row) * source_width_;
  for (int x = x0; x < x1; ++x) {
    const AxisTap& t = columns_[static_cast<std::size_t>(x)];
    out[x] = t.weight ? blend_pixels(in[t.first], in[t.second], t.weight) : in[t.first];
  }
  return out;
}

void SoftwareScaler::scale(std::span<const std::uint32_t> source, PixelRect area,
                           std::uint32_t* drawable, int pitch) {
  const int x0 = area.x - target_.x, x1 = x0 + area.width;
  cached_row_[0] = cached_row_[1] = -1;  // the cache holds only the columns of one call
  const std::size_t bytes = static_cast<std::size_t>(area.width) * sizeof(std::uint32_t);
  for (int y = area.y; y < area.bottom(); ++y) {
    const AxisTap& t = rows_[static_cast<std::size_t>(y - target_.y)];
    const std::uint32_t* upper = scaled_row(source, t.first, x0, x1);
    const std::uint32_t* line = upper + x0;
    if (t.weight) {
      const std::uint32_t* lower = scaled_row(source, t.second, x0, x1);
      for (int x = x0; x < x1; ++x) blended_[x] = blend_pixels(upper[x], lower[x], t.weight);
      line = blended_.data() + x0;
    }
    std::memcpy(drawable + static_cast<std::ptrdiff_t>(y) * pitch + area.x, line, bytes);
  }
}

}  // namespace marquee
