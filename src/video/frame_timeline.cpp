/*
 * Reads and prints frame rates, and converts between output frame numbers and times in the run. A
 * parsed rate is kept as an exact reduced fraction, and each time is computed from the frame
 * number itself in 128-bit integers, so rounding does not build up over a long render. time_of and
 * frames_before must agree, since one gives a frame's start and the other counts the starts before
 * a given time.
 */
#include "video/frame_timeline.hpp"

#include <charconv>
#include <cstdio>
#include <numeric>

#include "kit/headless_run.hpp"

namespace marquee {
namespace {

__extension__ typedef unsigned __int128 Wide;  // frames x seconds in clock units overflow 64 bits

bool parse_whole(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

FrameRate parse_frame_rate(std::string_view text, std::string_view option) {
  const auto fail = [&](const char* why) -> FrameRate {
    throw OptionError(std::string(option) + ": '" + std::string(text) + "' " + why);
  };
  constexpr const char* not_a_rate =
      "is not a frame rate (frames per second: 60, 29.97 or 30000/1001)";
  FrameRate rate;
  const std::size_t slash = text.find('/');
  const std::size_t dot = text.find('.');
  if (slash != std::string_view::npos) {
    if (!parse_whole(text.substr(0, slash), rate.num) ||
        !parse_whole(text.substr(slash + 1), rate.den) || rate.den == 0) {
      return fail(not_a_rate);
    }
  } else if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    std::uint64_t whole = 0, part = 0;
    if (!parse_whole(text.substr(0, dot), whole) || !parse_whole(fraction, part) ||
        fraction.size() > 6) {
      return fail(not_a_rate);
    }
    rate.den = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) rate.den *= 10;
    // Refused before the multiplication so that it cannot overflow; 29.97 gives 29 x 100 + 97 =
    // 2997 over 100.
    if (whole > max_fps) return fail("is outside 1..1000 frames per second");
    rate.num = whole * rate.den + part;
  } else if (!parse_whole(text, rate.num)) {
    return fail(not_a_rate);
  }
  if (rate.num > max_fps * rate.den || rate.num < min_fps * rate.den) {
    return fail("is outside 1..1000 frames per second");
  }
  // Reduced so that equal rates compare equal: 50.50 is read as 5050 / 100 and becomes 101 / 2.
  const std::uint64_t common = std::gcd(rate.num, rate.den);
  return {rate.num / common, rate.den / common};
}

std::string frame_rate_text(FrameRate rate) {
  char text[32];
  if (rate.num % rate.den == 0) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(rate.num / rate.den));
  } else {
    std::snprintf(text, sizeof text, "%.3f", rate.per_second());
  }
  return text;
}

Clock FrameTimeline::time_of(std::uint64_t j) const {
  return origin_ + static_cast<Clock>(Wide{j} * rate_.den * second_cu / rate_.num);
}

std::uint64_t FrameTimeline::frames_before(Clock end) const {
  if (end <= origin_) return 0;
  // time_of(j) < end exactly when j x den x second < (end - origin) x num.
  const Wide span = Wide{end - origin_} * rate_.num;
  const Wide per_frame = Wide{rate_.den} * second_cu;
  // Rounds up: at 60 frames per second an end exactly one second after the origin gives 60, frames
  // 0 to 59.
  return static_cast<std::uint64_t>((span + per_frame - 1) / per_frame);
}

}  // namespace marquee
