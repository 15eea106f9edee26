#include "window/scaling.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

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

namespace {

// Which target pixels read each source pixel: a run, since taps only move forward. A source
// pixel that no target pixel reads (when shrinking) gets an empty run.
void users(const std::vector<AxisTap>& taps, int source, std::vector<int>& begin,
           std::vector<int>& end) {
  begin.assign(static_cast<std::size_t>(source), static_cast<int>(taps.size()));
  end.assign(static_cast<std::size_t>(source), 0);
  for (int i = 0; i < static_cast<int>(taps.size()); ++i) {
    const AxisTap& t = taps[static_cast<std::size_t>(i)];
    for (const int s : {int{t.first}, int{t.second}}) {
      auto& b = begin[static_cast<std::size_t>(s)];
      auto& e = end[static_cast<std::size_t>(s)];
      b = std::min(b, i);
      e = std::max(e, i + 1);
    }
  }
}

// The run of target pixels that read any of source pixels [first, last).
void users_of(const std::vector<int>& begin, const std::vector<int>& end, int first, int last,
              int& lo, int& hi) {
  lo = std::numeric_limits<int>::max();
  hi = 0;
  for (int s = first; s < last; ++s) {
    lo = std::min(lo, begin[static_cast<std::size_t>(s)]);
    hi = std::max(hi, end[static_cast<std::size_t>(s)]);
  }
}

template <int factor>
void repeat_each(const std::uint32_t* in, std::uint32_t* out, int first, int last) {
  for (int s = first; s < last; ++s) {
    const std::uint32_t pixel = in[s];
    for (int k = 0; k < factor; ++k) out[s * factor + k] = pixel;
  }
}

// Target pixels [x0, x1) of a row enlarged by a whole factor: each source pixel repeated.
void repeat_pixels(const std::uint32_t* in, std::uint32_t* out, int x0, int x1, int factor) {
  const int first = (x0 + factor - 1) / factor, last = x1 / factor;  // whole source pixels
  for (int x = x0; x < std::min(x1, first * factor); ++x) out[x] = in[x / factor];
  switch (factor) {  // fixed factors unroll into plain stores
    case 1:
      std::memcpy(out + first, in + first, static_cast<std::size_t>(last - first) * 4);
      break;
    case 2:
      // Pairs as 64-bit stores, which become vector code.
      for (int s = first; s < last; ++s) {
        const std::uint64_t pair = std::uint64_t{in[s]} << 32 | in[s];
        std::memcpy(out + 2 * s, &pair, sizeof pair);
      }
      break;
    case 3:
      repeat_each<3>(in, out, first, last);
      break;
    case 4:
      repeat_each<4>(in, out, first, last);
      break;
    case 5:
      repeat_each<5>(in, out, first, last);
      break;
    default:
      for (int s = first; s < last; ++s) {
        std::fill(out + s * factor, out + (s + 1) * factor, in[s]);
      }
      break;
  }
  for (int x = std::max(x0, last * factor); x < x1; ++x) out[x] = in[x / factor];
}

// Two rows blended byte by byte, which the compiler turns into vector code.
void blend_rows(const std::uint32_t* upper, const std::uint32_t* lower, std::uint32_t* out,
                int pixels, unsigned weight) {
  const auto* __restrict a = reinterpret_cast<const std::uint8_t*>(upper);
  const auto* __restrict b = reinterpret_cast<const std::uint8_t*>(lower);
  auto* __restrict o = reinterpret_cast<std::uint8_t*>(out);
  const std::uint16_t wb = static_cast<std::uint16_t>(weight);
  const std::uint16_t wa = static_cast<std::uint16_t>(256 - weight);
  const std::size_t bytes = static_cast<std::size_t>(pixels) * 4;
  for (std::size_t i = 0; i < bytes; ++i) {
    o[i] = static_cast<std::uint8_t>((a[i] * wa + b[i] * wb) >> 8);
  }
}

}  // namespace

void SoftwareScaler::configure(int source_width, int source_height, PixelRect target) {
  if (source_width == source_width_ && source_height == source_height_ && target == target_) {
    return;
  }
  source_width_ = source_width;
  source_height_ = source_height;
  target_ = target;
  columns_ = sharp_bilinear_taps(source_width, target.width);
  rows_ = sharp_bilinear_taps(source_height, target.height);
  users(columns_, source_width, column_begin_, column_end_);
  users(rows_, source_height, row_begin_, row_end_);
  whole_columns_ = target.width % source_width == 0 ? target.width / source_width : 0;
  for (auto& row : row_cache_) row.assign(static_cast<std::size_t>(target.width), 0);
}

PixelRect SoftwareScaler::affected(PixelRect dirty) const {
  if (dirty.empty() || target_.empty()) return {};
  int x0, x1, y0, y1;
  users_of(column_begin_, column_end_, dirty.x, dirty.right(), x0, x1);
  users_of(row_begin_, row_end_, dirty.y, dirty.bottom(), y0, y1);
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
  if (whole_columns_ > 0) {
    // Each source pixel repeated: no taps to look up.
    repeat_pixels(in, out, x0, x1, whole_columns_);
    return out;
  }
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
  if (whole_columns_ > 0 && !area.empty()) {
    // Each source pixel repeated along the row: a seam between two source rows is blended at
    // the source's width and then repeated, the same bytes for a fraction of the work, and
    // every row goes straight into the drawable.
    const int factor = whole_columns_;
    const int s0 = x0 / factor, s1 = (x1 - 1) / factor + 1;
    std::uint32_t* blended = row_cache_[0].data();
    const std::size_t bytes = static_cast<std::size_t>(area.width) * sizeof(std::uint32_t);
    for (int y = area.y; y < area.bottom(); ++y) {
      const AxisTap& t = rows_[static_cast<std::size_t>(y - target_.y)];
      std::uint32_t* out = drawable + static_cast<std::ptrdiff_t>(y) * pitch + target_.x;
      if (y > area.y && !t.weight) {
        const AxisTap& above = rows_[static_cast<std::size_t>(y - 1 - target_.y)];
        if (!above.weight && above.first == t.first) {  // the row above again
          std::memcpy(out + x0, out - pitch + x0, bytes);
          continue;
        }
      }
      const std::uint32_t* in = source.data() + static_cast<std::size_t>(t.first) * source_width_;
      if (t.weight) {
        const std::uint32_t* lower =
            source.data() + static_cast<std::size_t>(t.second) * source_width_;
        blend_rows(in + s0, lower + s0, blended + s0, s1 - s0, t.weight);
        in = blended;
      }
      repeat_pixels(in, out, x0, x1, factor);
    }
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(area.width) * sizeof(std::uint32_t);
  for (int y = area.y; y < area.bottom(); ++y) {
    const AxisTap& t = rows_[static_cast<std::size_t>(y - target_.y)];
    const std::uint32_t* upper = scaled_row(source, t.first, x0, x1);
    std::uint32_t* out = drawable + static_cast<std::ptrdiff_t>(y) * pitch + area.x;
    if (t.weight) {
      // A seam between two source rows: blended straight into the drawable.
      const std::uint32_t* lower = scaled_row(source, t.second, x0, x1);
      blend_rows(upper + x0, lower + x0, out, area.width, t.weight);
    } else {
      std::memcpy(out, upper + x0, bytes);
    }
  }
}

}  // namespace marquee
