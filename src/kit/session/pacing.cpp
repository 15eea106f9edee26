#include "kit/session/pacing.hpp"

#include <algorithm>
#include <cmath>

namespace marquee {
namespace {
__extension__ typedef unsigned __int128 Wide;  // retrace x frame_cu x 10^9 overflows 64 bits
constexpr std::uint64_t ns_per_second = 1'000'000'000;
}  // namespace

FramePacer::FramePacer(std::int64_t start_ns, std::uint64_t first_retrace)
    : anchor_ns_(start_ns), anchor_retrace_(first_retrace) {}

std::int64_t FramePacer::due_ns(std::uint64_t k) const {
  const std::uint64_t frames = k >= anchor_retrace_ ? k - anchor_retrace_ : 0;
  const Wide elapsed = Wide{frames} * frame_cu * ns_per_second / second_cu;
  return anchor_ns_ + static_cast<std::int64_t>(elapsed);
}

std::int64_t FramePacer::wait_before(std::uint64_t k, std::int64_t now_ns) {
  const std::int64_t due = due_ns(k);
  if (now_ns - due > max_lag_ns) {
    anchor_ns_ = now_ns;
    anchor_retrace_ = k;
    ++resyncs_;
    return 0;
  }
  return std::max<std::int64_t>(0, due - now_ns);
}

std::uint64_t FramePacer::frame_due(std::int64_t now_ns, std::uint64_t shown) {
  if (now_ns - due_ns(shown + 1) > max_lag_ns) {
    anchor_ns_ = now_ns;
    anchor_retrace_ = shown + 1;
    ++resyncs_;
    return shown;
  }
  if (now_ns < due_ns(shown + 1)) return shown;
  // An estimate from the elapsed time, then the exact retrace by due_ns's own rounding.
  const Wide elapsed = Wide{static_cast<std::uint64_t>(now_ns - anchor_ns_)};
  std::uint64_t k = anchor_retrace_ + static_cast<std::uint64_t>(elapsed * second_cu /
                                                                 (Wide{frame_cu} * ns_per_second));
  k = std::max(k, shown + 1);
  while (due_ns(k + 1) <= now_ns) ++k;
  while (k > shown + 1 && due_ns(k) > now_ns) --k;
  return k;
}

QueueLevelControl::Levels QueueLevelControl::for_device_buffer(double buffer_ms) {
  Levels levels;
  const double frame_ms = 1000.0 * static_cast<double>(frame_cu) / second_cu;
  levels.batch_retraces = std::max(1, static_cast<int>(buffer_ms / 2 / frame_ms));
  // A batch, and 10 ms for the band and the device's own timing.
  const double floor_ms = levels.batch_retraces * frame_ms + 10;
  levels.target_ms = std::max(levels.target_ms, floor_ms + buffer_ms / 2);
  // A second's average of a level that swings by a long buffer wanders by a few milliseconds
  // (a second is not a whole number of buffers): only a wider band tells drift from that.
  levels.band_ms = std::max(levels.band_ms, buffer_ms / 8);
  levels.settle_ms = std::max(levels.settle_ms, buffer_ms / 32);
  levels.device_buffer_ms = buffer_ms;
  return levels;
}

QueueLevelControl::QueueLevelControl(int sample_rate, const Levels& levels)
    : rate_(sample_rate),
      target_(levels.target_ms * sample_rate / 1000),
      band_(levels.band_ms * sample_rate / 1000),
      settle_(levels.settle_ms * sample_rate / 1000),
      max_step_(levels.max_step),
      device_half_(levels.device_buffer_ms * sample_rate / 2000),
      batch_retraces_(std::max(1, levels.batch_retraces)) {}

void QueueLevelControl::restart() {
  primed_ = false;
  correcting_ = false;
}

std::size_t QueueLevelControl::fill_to_target(std::size_t queued) const {
  // The target is the level halfway through a batch; the next batch adds the rest.
  const double half_batch = static_cast<double>(frame_cu) / second_cu * rate_ * batch_retraces_ / 2;
  const double missing = target_ + device_half_ - half_batch - static_cast<double>(queued);
  return missing > 0 ? static_cast<std::size_t>(missing) : 0;
}

int QueueLevelControl::correction(std::size_t queued, std::size_t batch) {
  // The level halfway through the sawtooth that this batch starts.
  const double level = static_cast<double>(queued) + static_cast<double>(batch) / 2;
  // About a second of retraces.
  constexpr double smoothing = 1.0 / 64;
  if (!primed_) {
    average_ = level;
    primed_ = true;
  } else {
    average_ += (level - average_) * smoothing;
  }
  const double error = average_ - target_;
  if (std::abs(error) > band_) correcting_ = true;
  if (std::abs(error) < settle_) correcting_ = false;
  if (!correcting_) return 0;
  const int step = std::max(1, static_cast<int>(max_step_ * static_cast<double>(batch)));
  return error > 0 ? -step : step;
}

}  // namespace marquee
