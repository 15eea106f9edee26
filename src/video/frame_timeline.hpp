// The frames of a render: a constant output rate from an origin in the run, each output frame
// showing the display as the monitor shows it at that frame's time, which is the display frame
// of the latest retrace begun by then. At the display's own rate from time 0, output frame j is
// retrace j; at 60 frames per second the display's 70.086 frames are sampled, at 120 repeated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "machine/clock.hpp"

namespace marquee {

// Frames per second as an exact fraction num / den.
struct FrameRate {
  std::uint64_t num = 0, den = 1;
  double per_second() const { return static_cast<double>(num) / static_cast<double>(den); }
  friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// The display's rate: 25,175,000 / 359,200 frames per second, reduced.
inline constexpr FrameRate display_frame_rate{125'875, 1'796};
static_assert(display_frame_rate.den * second_cu == display_frame_rate.num * frame_cu);

// "60", "29.97" or "30000/1001" as a reduced fraction between min_fps and max_fps. Throws
// OptionError naming `option`.
FrameRate parse_frame_rate(std::string_view text, std::string_view option);
inline constexpr std::uint64_t min_fps = 1, max_fps = 1000;

// "70.086" (three decimals), or "60" for whole rates.
std::string frame_rate_text(FrameRate rate);

class FrameTimeline {
 public:
  FrameTimeline(Clock origin, FrameRate rate) : origin_(origin), rate_(rate) {}

  Clock origin() const { return origin_; }
  FrameRate rate() const { return rate_; }
  // Output frame j is shown from origin + j / rate on (rounded down to a clock unit).
  Clock time_of(std::uint64_t j) const;
  std::uint64_t retrace_of(std::uint64_t j) const { return frame_index(time_of(j)); }
  // How many output frames begin before `end`.
  std::uint64_t frames_before(Clock end) const;

 private:
  Clock origin_;
  FrameRate rate_;
};

// Walks the output frames along the retraces of a run: told of every retrace k = 0, 1, 2, ... in
// order, it says how many output frames show that retrace (none when the output rate is lower,
// several when it is higher). Frames that would begin at or after `end` (the run limit) are not
// counted, nor are frames of retraces that never come, so a run that ends by itself keeps its
// last display frame for that frame's whole length.
class FrameStepper {
 public:
  FrameStepper(const FrameTimeline& timeline, Clock end) : timeline_(timeline), end_(end) {}
  std::uint64_t frames_at(std::uint64_t k) {
    const std::uint64_t first = next_;
    while (timeline_.retrace_of(next_) == k && timeline_.time_of(next_) < end_) ++next_;
    return next_ - first;
  }
  std::uint64_t frames() const { return next_; }  // so far

 private:
  FrameTimeline timeline_;
  Clock end_;
  std::uint64_t next_ = 0;
};

}  // namespace marquee
