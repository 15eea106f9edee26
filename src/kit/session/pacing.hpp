// Keeping a live run in step with the wall clock and the sound device's clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/clock.hpp"

namespace marquee {

// When each retrace is due on the wall clock (nanoseconds of a steady clock). Retrace k is due
// k x frame_cu after the anchor, computed from k each time, so rounding never accumulates and
// the show keeps its own 70.086 Hz over any length of time. A run that has fallen far behind
// (the process was stopped, the machine was suspended) is re-anchored instead of racing to
// catch up.
class FramePacer {
 public:
  static constexpr std::int64_t max_lag_ns = 60'000'000;

  FramePacer(std::int64_t start_ns, std::uint64_t first_retrace);

  std::int64_t due_ns(std::uint64_t k) const;

  // Retrace k has come at wall time `now_ns`: how long to sleep before showing it (0 when it is
  // late). Re-anchors so that k is due now when it is more than max_lag_ns late.
  std::int64_t wait_before(std::uint64_t k, std::int64_t now_ns);

  // For a host that is called back once per refresh of its display (a browser's animation
  // frame, a libretro front end) rather than sleeping: the last retrace due at `now_ns`, never
  // before `shown`, the one the host shows. When the retrace after `shown` is more than
  // max_lag_ns late (the host stalled: a busy page, a hidden tab), re-anchors so that it is due
  // now and returns `shown`: the show goes on from where it stands instead of racing on.
  std::uint64_t frame_due(std::int64_t now_ns, std::uint64_t shown);

  // How many times the run was re-anchored; the sound needs to start over after each.
  std::uint64_t resyncs() const { return resyncs_; }

 private:
  std::int64_t anchor_ns_;
  std::uint64_t anchor_retrace_;
  std::uint64_t resyncs_ = 0;
};

// Holds the sound device's queue near a target level. Samples are produced by the machine's
// clock (which is paced to the wall clock) and consumed by the device's own crystal; the two
// drift apart by up to a few hundred parts per million, which would slowly empty or swell the
// queue and shift the sound against the picture. The level is smoothed over about a second
// (the device takes whole buffers and each retrace adds one batch, so it is a sawtooth); when
// the average leaves a band around the target, each batch is stretched or shrunk by a few
// samples until it is back on target.
class QueueLevelControl {
 public:
  struct Levels {
    double target_ms = 30;        // the average queue, between two batches
    double band_ms = 5;           // correct only beyond target +- band
    double settle_ms = 1;         // and then until within target +- settle
    double max_step = 0.005;      // the largest correction, as a fraction of a batch
    double device_buffer_ms = 0;  // what the device takes from the queue at a time
    int batch_retraces = 1;       // the sound goes to the device every this many retraces
  };
  // For a device that takes `buffer_ms` of sound at a time: the queue then swings by a whole
  // buffer, so its average is held half a buffer above a floor that leaves room for a batch and
  // the band (30 ms for the buffers of 8 to 12 ms of a sound card; more for the long ones of a
  // driver that nobody hears, which wakes the process less often). Batches span as many
  // retraces as fit in half a buffer: a device that takes a lot at a time needs feeding less
  // often.
  static Levels for_device_buffer(double buffer_ms);

  explicit QueueLevelControl(int sample_rate) : QueueLevelControl(sample_rate, Levels{}) {}
  QueueLevelControl(int sample_rate, const Levels& levels);

  // The queue held `queued` samples before a batch of `batch` is added; returns how many samples
  // to add (positive) or drop (negative) from the batch.
  int correction(std::size_t queued, std::size_t batch);

  // The queue was refilled to target after a gap; the average starts over.
  void restart();
  // Silence to queue on top of `queued` to bring it to the target level at the start or after
  // a gap (with half a device buffer more, since the device takes a whole one at once).
  std::size_t fill_to_target(std::size_t queued) const;

  int batch_retraces() const { return batch_retraces_; }
  double average_samples() const { return average_; }
  double target_samples() const { return target_; }

 private:
  int rate_;
  double target_, band_, settle_, max_step_, device_half_;
  int batch_retraces_;
  double average_ = 0;
  bool primed_ = false;
  bool correcting_ = false;
};

}  // namespace marquee
