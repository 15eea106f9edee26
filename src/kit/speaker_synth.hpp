// The PC speaker as a sound source: turns the speaker timeline of a run (every change of the
// port 61h gate bits and of the timer channel-2 divisor, at its exact clock time) into 16-bit
// mono PCM.
//
// While both gate bits are set the speaker plays the 8254's mode-3 square wave of
// 1,193,180 / divisor Hz (divisor 0 counts as 65536); otherwise it rests. Every edge of the
// wave, and every switch on or off, is a band-limited step (a Kaiser-windowed sinc integrated
// into a step) placed at its exact sub-sample time, so high notes do not alias and the
// speaker does not click. The wave swings around the rest level, so switching on adds no DC;
// a DC blocker removes what odd divisors leave, and an optional filter gives the tone the
// colour of the small speaker cone in a PC case.
//
// Streaming: events go in as they happen (the synthesiser is a MachineObserver), samples come
// out up to a clock time. Sample n of the output is the sound at time n / rate exactly; since
// each step rings for half a kernel on either side, `render(until)` holds back the last
// `kernel_half_width` samples before `until` until later events or `render_to_end` settle them.
// Nothing is allocated per sample or per event once the event queue has grown to the largest
// batch between two renders. Not thread-safe: a player that feeds it from the machine's thread
// and pulls from an audio thread guards both sides with one lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/machine.hpp"

namespace marquee {

struct SpeakerSynthOptions {
  int sample_rate = 48'000;  // 8,000 .. 192,000
  // Peak of the square wave as a fraction of full scale; the band-limited edges overshoot it
  // by about 9 %, and the DC blocker lifts the flat tops of the lowest tones a little.
  double volume = 0.5;
  // Shape the sound like the PC's own small speaker (weak bass, a presence peak) instead of
  // an ideal one.
  bool speaker_cone = false;
};

class SpeakerSynth : public MachineObserver {
 public:
  static constexpr int kernel_half_width = 32;  // samples on either side of a step
  static constexpr int min_sample_rate = 8'000;
  static constexpr int max_sample_rate = 192'000;

  // Throws std::invalid_argument for a sample rate outside the range above.
  explicit SpeakerSynth(const SpeakerSynthOptions& options = {});

  // The timeline, in order of time. An event earlier than what has already been rendered takes
  // effect at the earliest moment that can still change (the stream is never rewritten).
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override;

  // Writes the next samples, as far as every event before `until` determines them, into
  // `out` (at most out.size()); returns how many were written. Call again while it fills `out`.
  std::size_t render(Clock until, std::span<std::int16_t> out);
  // The same, for a timeline that has ended: the output then reaches samples_before(end), the
  // sound continuing as the last event left it.
  std::size_t render_to_end(Clock end, std::span<std::int16_t> out);

  int sample_rate() const { return rate_; }
  std::uint64_t samples_rendered() const;
  // How many sample instants n / rate lie before time t.
  static std::uint64_t samples_before(Clock t, int rate);

 private:
  struct Event {
    Clock t;
    std::uint8_t gate;
    std::uint16_t divisor;
  };
  static constexpr int ring_size = 128;  // > 2 x kernel_half_width + 1, a power of 2

  std::size_t render_internal(std::uint64_t until_index, std::span<std::int16_t> out);
  void apply_event(const Event& event);
  void advance_edge();
  void add_step(Clock t, double delta);
  std::uint64_t first_affected_index(Clock t) const;
  Clock earliest_open_time() const;
  std::int16_t finish_sample(double x);

  int rate_;
  double gain_;
  bool cone_;

  // Steps already placed: the band-limited part of each sample still to be emitted, and the
  // sample from which each step's full height holds.
  double ring_blep_[ring_size] = {};
  double ring_level_[ring_size] = {};
  double level_ = 0;              // the full-height sum of the steps up to the next sample
  double naive_level_ = 0;        // the ideal (unfiltered) speaker level after the last placed step
  std::uint64_t next_index_ = 0;  // next internal sample; internal i is output i - half width

  // Speaker state after the last applied event.
  std::uint8_t gate_ = 0;
  std::uint16_t divisor_ = 0;
  bool toggling_ = false;  // a wave below the Nyquist frequency is sounding
  bool high_ = false;
  Clock next_edge_ = never_cu;
  Clock high_cu_ = 0, low_cu_ = 0;

  std::vector<Event> queue_;
  std::size_t queue_head_ = 0;

  // DC blocker and the cone's two biquad sections (high-pass, then resonant low-pass).
  double dc_pole_;
  double dc_x1_ = 0, dc_y1_ = 0;
  struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double run(double x);
  };
  Biquad cone_high_pass_, cone_low_pass_;
};

}  // namespace marquee
