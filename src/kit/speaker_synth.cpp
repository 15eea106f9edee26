#include "kit/speaker_synth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace marquee {
namespace {

__extension__ typedef unsigned __int128 Wide;  // clock x sample rate overflows 64 bits

constexpr int half_width = SpeakerSynth::kernel_half_width;
constexpr int taps = 2 * half_width;
// Sub-sample positions the step table is tabulated at; between them it is interpolated
// linearly, which stays more than 110 dB below the step height.
constexpr int phases = 512;
// The kernel's cut-off as a fraction of the sample rate and its Kaiser window: flat to 0.40,
// down 95 dB from the Nyquist frequency on, so the wave's harmonics above it do not fold back.
constexpr double cutoff = 0.45;
constexpr double kaiser_beta = 9.5;

constexpr std::uint32_t timer_hz = 1'193'180;
constexpr double dc_blocker_hz = 2.0;
constexpr double cone_low_hz = 300.0, cone_low_q = 0.7;
constexpr double cone_high_hz = 5'000.0, cone_high_q = 1.5;
// Taking the bass out of a low square wave leaves spikes up to twice its swing at the edges;
// the cone plays at half the level so that they stay in range.
constexpr double cone_gain = 0.5;

double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; term > 1e-17 * sum; ++k) {
    const double half = x / (2.0 * k);
    term *= half * half;
    sum += term;
  }
  return sum;
}

double kernel(double u) {
  const double z = 2 * cutoff * u;
  const double sinc = z == 0 ? 1.0 : std::sin(std::numbers::pi * z) / (std::numbers::pi * z);
  const double r = u / half_width;
  return sinc * bessel_i0(kaiser_beta * std::sqrt(std::max(0.0, 1 - r * r)));
}

// The band-limited unit step B(x), the kernel integrated from -half_width to x and scaled to
// end at 1. Row p, entry j holds B(j + 1 - half_width - p / phases): the step's value at the
// (j+1)-th sample after a step placed p / phases of a sample after a sample instant.
struct StepTable {
  std::vector<double> rows;
  StepTable() : rows(static_cast<std::size_t>(phases + 1) * taps) {
    const int points = taps * phases;  // grid of 1 / phases from -half_width to half_width
    std::vector<double> step(points + 1);
    const double du = 1.0 / phases;
    double previous = kernel(-half_width);
    for (int i = 0; i < points; ++i) {
      const double u = -half_width + i * du;
      const double next = kernel(u + du);
      step[i + 1] = step[i] + (previous + 4 * kernel(u + du / 2) + next) * du / 6;  // Simpson
      previous = next;
    }
    const double total = step[points];
    for (double& v : step) v /= total;
    for (int p = 0; p <= phases; ++p) {
      for (int j = 0; j < taps; ++j) rows[p * taps + j] = step[(j + 1) * phases - p];
    }
  }
};

const StepTable& step_table() {
  static const StepTable table;
  return table;
}

}  // namespace

double SpeakerSynth::Biquad::run(double x) {
  const double y = b0 * x + z1;
  z1 = b1 * x - a1 * y + z2;
  z2 = b2 * x - a2 * y;
  return y;
}

namespace {

enum class Pass { low, high };

void design(auto& biquad, Pass pass, double hz, double q, int rate) {
  const double w0 = 2 * std::numbers::pi * std::min(hz, 0.45 * rate) / rate;
  const double alpha = std::sin(w0) / (2 * q);
  const double c = std::cos(w0);
  const double a0 = 1 + alpha;
  const double edge = pass == Pass::low ? (1 - c) / 2 : (1 + c) / 2;
  biquad.b0 = edge / a0;
  biquad.b1 = (pass == Pass::low ? 2 * edge : -2 * edge) / a0;
  biquad.b2 = edge / a0;
  biquad.a1 = -2 * c / a0;
  biquad.a2 = (1 - alpha) / a0;
}

}  // namespace

SpeakerSynth::SpeakerSynth(const SpeakerSynthOptions& options)
    : rate_(options.sample_rate),
      gain_(options.volume * 32767.0),
      cone_(options.speaker_cone),
      dc_pole_(std::exp(-2 * std::numbers::pi * dc_blocker_hz / options.sample_rate)) {
  if (rate_ < min_sample_rate || rate_ > max_sample_rate) {
    throw std::invalid_argument("sample rate " + std::to_string(rate_) + " Hz is outside " +
                                std::to_string(min_sample_rate) + ".." +
                                std::to_string(max_sample_rate));
  }
  design(cone_high_pass_, Pass::high, cone_low_hz, cone_low_q, rate_);
  design(cone_low_pass_, Pass::low, cone_high_hz, cone_high_q, rate_);
  step_table();
  queue_.reserve(64);
}

std::uint64_t SpeakerSynth::samples_before(Clock t, int rate) {
  const Wide scaled = Wide{t} * static_cast<unsigned>(rate);
  return static_cast<std::uint64_t>((scaled + second_cu - 1) / second_cu);
}

std::uint64_t SpeakerSynth::samples_rendered() const {
  return next_index_ > half_width ? next_index_ - half_width : 0;
}

void SpeakerSynth::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  // The timeline is in time order; keep the queue so even if a caller breaks that.
  if (queue_head_ < queue_.size()) t = std::max(t, queue_.back().t);
  queue_.push_back(Event{t, gate, divisor});
}

// Internal sample i holds the sound at (i - half_width) / rate: a step at time t, that is at
// p = t x rate / second samples, first shows in sample floor(p) + 1.
std::uint64_t SpeakerSynth::first_affected_index(Clock t) const {
  return static_cast<std::uint64_t>(Wide{t} * static_cast<unsigned>(rate_) / second_cu) + 1;
}

// Steps placed so far all lie before sample next_index_ - 1; a step placed now must not be
// earlier, or it would change samples already handed out.
Clock SpeakerSynth::earliest_open_time() const {
  if (next_index_ == 0) return 0;
  const Wide scaled = Wide{next_index_ - 1} * second_cu;
  return static_cast<Clock>((scaled + static_cast<unsigned>(rate_) - 1) /
                            static_cast<unsigned>(rate_));
}

void SpeakerSynth::add_step(Clock t, double target) {
  const double delta = target - naive_level_;
  naive_level_ = target;
  if (delta == 0) return;
  const Wide scaled = Wide{t} * static_cast<unsigned>(rate_);
  const std::uint64_t first = static_cast<std::uint64_t>(scaled / second_cu) + 1;
  const double fraction = static_cast<double>(static_cast<std::uint64_t>(scaled % second_cu)) /
                          static_cast<double>(second_cu);
  const double position = fraction * phases;
  const int phase = std::min(static_cast<int>(position), phases - 1);
  const double weight = position - phase;
  const double* row = step_table().rows.data() + static_cast<std::size_t>(phase) * taps;
  // In two runs, up to the end of the ring and on from its start, so that each is a plain loop
  // the compiler makes vector code of (lane by lane the same arithmetic).
  const int start = static_cast<int>(first % ring_size);
  const int before_wrap = std::min(taps, ring_size - start);
  double* ring = ring_blep_;
  for (int j = 0; j < before_wrap; ++j) {
    ring[start + j] += delta * (row[j] + weight * (row[j + taps] - row[j]));
  }
  for (int j = before_wrap; j < taps; ++j) {
    ring[start + j - ring_size] += delta * (row[j] + weight * (row[j + taps] - row[j]));
  }
  ring_level_[(first + taps) % ring_size] += delta;
}

void SpeakerSynth::apply_event(const Event& event) {
  const bool was_sounding = gate_ == 3;
  const bool sounding = event.gate == 3;
  if (!sounding) {
    toggling_ = false;
    next_edge_ = never_cu;
    add_step(event.t, 0.0);
  } else if (!was_sounding || event.divisor != divisor_) {
    // Gating the counter on, or loading a new count with the control word, starts the wave
    // afresh in the high half of its period. Mode 3 with an odd count stays high one count
    // longer than low.
    const std::uint32_t counts = event.divisor == 0 ? 65536u : event.divisor;
    high_cu_ = (counts + 1) / 2 * timer_input_clock_cu;
    low_cu_ = counts / 2 * timer_input_clock_cu;
    toggling_ = Wide{counts} * static_cast<unsigned>(rate_) > Wide{2} * timer_hz;
    if (toggling_) {
      high_ = true;
      next_edge_ = event.t + high_cu_;
      add_step(event.t, 1.0);
    } else {
      // Every harmonic of a wave above the Nyquist frequency is inaudible: what remains after
      // band-limiting is its mean level.
      next_edge_ = never_cu;
      add_step(event.t, static_cast<double>(counts % 2) / counts);
    }
  }
  gate_ = event.gate;
  divisor_ = event.divisor;
}

void SpeakerSynth::advance_edge() {
  const Clock t = next_edge_;
  high_ = !high_;
  add_step(t, high_ ? 1.0 : -1.0);
  next_edge_ = t + (high_ ? high_cu_ : low_cu_);
}

std::int16_t SpeakerSynth::finish_sample(double x) {
  double y = x - dc_x1_ + dc_pole_ * dc_y1_;
  dc_x1_ = x;
  dc_y1_ = y;
  if (cone_) y = cone_gain * cone_low_pass_.run(cone_high_pass_.run(y));
  const long value = std::lround(y * gain_);
  return static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L));
}

std::size_t SpeakerSynth::render_internal(std::uint64_t until_index, std::span<std::int16_t> out) {
  std::size_t written = 0;
  while (next_index_ < until_index) {
    // Place every step that the next sample depends on; find the first sample of the next.
    std::uint64_t next_step_index = ~std::uint64_t{0};
    for (;;) {
      Clock t = never_cu;
      bool is_event = false;
      if (queue_head_ < queue_.size()) {
        t = std::max(queue_[queue_head_].t, earliest_open_time());
        is_event = true;
      }
      if (toggling_ && next_edge_ < t) {  // at equal times the event comes first
        t = next_edge_;
        is_event = false;
      }
      if (t == never_cu) break;
      const std::uint64_t index = first_affected_index(t);
      if (index > next_index_) {
        next_step_index = index;
        break;
      }
      if (is_event) {
        Event event = queue_[queue_head_++];
        event.t = t;
        apply_event(event);
        if (queue_head_ == queue_.size()) {
          queue_.clear();
          queue_head_ = 0;
        }
      } else {
        advance_edge();
      }
    }
    const std::uint64_t stop = std::min(until_index, next_step_index);
    while (next_index_ < stop) {
      const bool audible = next_index_ >= half_width;  // earlier samples lie before time 0
      if (audible && written == out.size()) return written;
      const std::size_t slot = next_index_ % ring_size;
      level_ += ring_level_[slot];
      const double x = level_ + ring_blep_[slot];
      ring_level_[slot] = 0;
      ring_blep_[slot] = 0;
      ++next_index_;
      if (audible) out[written++] = finish_sample(x);
    }
  }
  return written;
}

std::size_t SpeakerSynth::render(Clock until, std::span<std::int16_t> out) {
  return render_internal(samples_before(until, rate_), out);
}

std::size_t SpeakerSynth::render_to_end(Clock end, std::span<std::int16_t> out) {
  return render_internal(samples_before(end, rate_) + half_width, out);
}

}  // namespace marquee
