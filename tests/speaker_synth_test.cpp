// The speaker's sound: pitch, spectral purity, edge placement, streaming, the WAV files, and
// the built-in show's tune inspected the way a listener would judge it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "showfiles/builtin_show.hpp"
#include "kit/speaker_synth.hpp"
#include "formats/wav_file.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

constexpr double timer_hz = 1'193'180.0;

struct SpeakerEvent {
  Clock t;
  std::uint8_t gate;
  std::uint16_t divisor;
};

Clock seconds(double s) {
  return static_cast<Clock>(s * static_cast<double>(second_cu));
}

// Time of a fractional sample position at the given rate.
Clock sample_time(double position, int rate) {
  return static_cast<Clock>(std::llround(position * static_cast<double>(second_cu) / rate));
}

std::vector<std::int16_t> render_timeline(const std::vector<SpeakerEvent>& events, Clock end,
                                          const SpeakerSynthOptions& options = {}) {
  SpeakerSynth synth(options);
  for (const SpeakerEvent& e : events) synth.on_speaker_changed(e.t, e.gate, e.divisor);
  std::vector<std::int16_t> samples(SpeakerSynth::samples_before(end, options.sample_rate));
  const std::size_t n = synth.render_to_end(end, samples);
  EXPECT_EQ(n, samples.size());
  return samples;
}

std::vector<std::int16_t> steady_tone(std::uint16_t divisor, double length_s,
                                      const SpeakerSynthOptions& options = {}) {
  return render_timeline({{0, 0, divisor}, {seconds(0.01), 3, divisor}}, seconds(length_s),
                         options);
}

// Frequency from the upward zero crossings (interpolated between samples) of a stretch.
double measured_pitch(const std::vector<std::int16_t>& x, std::size_t from, std::size_t to,
                      int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t n = from + 1; n < to; ++n) {
    if (x[n - 1] < 0 && x[n] >= 0) {
      const double at = static_cast<double>(n - 1) +
                        static_cast<double>(-x[n - 1]) / static_cast<double>(x[n] - x[n - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) / (last - first) * rate;
}

// Magnitude spectrum of `length` samples from `from` (a power of two), Blackman-Harris window.
std::vector<double> spectrum(const std::vector<std::int16_t>& x, std::size_t from,
                             std::size_t length) {
  std::vector<std::complex<double>> a(length);
  for (std::size_t n = 0; n < length; ++n) {
    const double phase =
        2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length);
    const double w = 0.35875 - 0.48829 * std::cos(phase) + 0.14128 * std::cos(2 * phase) -
                     0.01168 * std::cos(3 * phase);
    a[n] = w * x[from + n];
  }
  for (std::size_t i = 1, j = 0; i < length; ++i) {
    std::size_t bit = length >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= length; len <<= 1) {
    const std::complex<double> step =
        std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
    for (std::size_t i = 0; i < length; i += len) {
      std::complex<double> w = 1;
      for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  std::vector<double> magnitude(length / 2);
  for (std::size_t k = 0; k < magnitude.size(); ++k) magnitude[k] = std::abs(a[k]);
  return magnitude;
}

struct Purity {
  double tone_bin;     // where the strongest component lies
  double spurious_db;  // strongest other component, relative to the tone
};

// Everything apart from the fundamental f0 and its true harmonics below the Nyquist frequency.
Purity spectral_purity(const std::vector<std::int16_t>& x, std::size_t from, double f0, int rate) {
  constexpr std::size_t length = 65536;
  constexpr int lobe = 6;  // bins either side that the window spreads a pure tone over
  const std::vector<double> m = spectrum(x, from, length);
  const double bin_hz = static_cast<double>(rate) / length;
  std::vector<bool> harmonic(m.size(), false);
  for (double f = f0; f < rate / 2.0; f += f0) {
    const long centre = std::lround(f / bin_hz);
    for (long k = centre - lobe; k <= centre + lobe; ++k)
      if (k >= 0 && k < static_cast<long>(m.size())) harmonic[k] = true;
  }
  const auto peak = std::max_element(m.begin(), m.end());
  double spurious = 0;
  for (std::size_t k = 0; k < m.size(); ++k)
    if (!harmonic[k]) spurious = std::max(spurious, m[k]);
  return {static_cast<double>(peak - m.begin()), 20 * std::log10(spurious / *peak)};
}

// ---- the synthesiser on its own ---------------------------------------------------------------

TEST(SpeakerSynth, PitchIsTheTimerClockOverTheDivisor) {
  for (int divisor : {2711, 1000, 75, 65535, 0}) {
    SCOPED_TRACE(divisor);
    const double hz = timer_hz / (divisor == 0 ? 65536 : divisor);
    const std::vector<std::int16_t> x = steady_tone(static_cast<std::uint16_t>(divisor), 3.0);
    EXPECT_NEAR(measured_pitch(x, 4800, x.size(), 48'000), hz, 2e-5 * hz);
  }
}

TEST(SpeakerSynth, HighTonesDoNotAlias) {
  const struct {
    int rate;
    int divisor;
  } cases[] = {{48'000, 75}, {48'000, 100}, {44'100, 75}, {96'000, 75}, {22'050, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, divisor " << c.divisor);
    SpeakerSynthOptions options;
    options.sample_rate = c.rate;
    const std::vector<std::int16_t> x =
        steady_tone(static_cast<std::uint16_t>(c.divisor), 0.5 + 65536.0 / c.rate, options);
    const double f0 = timer_hz / c.divisor;
    const Purity purity = spectral_purity(x, static_cast<std::size_t>(c.rate / 2), f0, c.rate);
    EXPECT_NEAR(purity.tone_bin * c.rate / 65536, f0, c.rate / 65536.0);
    EXPECT_LT(purity.spurious_db, -60.0);
  }
}

TEST(SpeakerSynth, StepsLandAtTheirSubSampleTime) {
  constexpr int rate = 48'000;
  for (double fraction : {0.0, 0.25, 0.5, 0.9}) {
    SCOPED_TRACE(fraction);
    const double on_at = 1000 + fraction, off_at = on_at + 45.3;  // within the first high half
    const std::vector<std::int16_t> x = render_timeline(
        {{0, 0, 2711}, {sample_time(on_at, rate), 3, 2711}, {sample_time(off_at, rate), 0, 2711}},
        seconds(0.1));
    // Nothing before the step's kernel reaches back; half height exactly at the step.
    for (std::size_t n = 0; n < 1000 - SpeakerSynth::kernel_half_width; ++n) ASSERT_EQ(x[n], 0);
    const double half = SpeakerSynthOptions{}.volume * 32767 / 2;  // of the 0 to high step
    const auto crossing = [&](std::size_t from, bool rising) {
      for (std::size_t n = from; n + 1 < x.size(); ++n) {
        if ((x[n] < half) == rising && (x[n + 1] < half) != rising) {
          return static_cast<double>(n) + (half - x[n]) / (x[n + 1] - x[n]);
        }
      }
      return -1.0;
    };
    // Straight-line interpolation between samples is good to 0.06 of a sample here; a step
    // rounded to a sample instant would miss by up to half of one.
    EXPECT_NEAR(crossing(990, true), on_at, 0.1);
    EXPECT_NEAR(crossing(1030, false), off_at, 0.1);
  }
}

TEST(SpeakerSynth, StreamingInPiecesGivesTheSameSamples) {
  const std::vector<SpeakerEvent> events = {{0, 0, 1813},
                                            {seconds(0.05), 3, 1813},
                                            {seconds(0.2), 0, 1813},
                                            {seconds(0.2), 0, 75},
                                            {seconds(0.2), 3, 75},
                                            {seconds(0.31), 3, 2711},
                                            {seconds(0.4), 0, 2711},
                                            {seconds(0.4), 3, 0},
                                            {seconds(0.7), 1, 0}};
  const Clock end = seconds(1.0);
  const std::vector<std::int16_t> whole = render_timeline(events, end);

  SpeakerSynth synth;
  std::vector<std::int16_t> pieces;
  std::int16_t buffer[7];
  const auto drain = [&](auto render) {
    for (std::size_t n; (n = render(std::span<std::int16_t>(buffer))) > 0;)
      pieces.insert(pieces.end(), buffer, buffer + n);
  };
  for (const SpeakerEvent& e : events) {
    drain([&](std::span<std::int16_t> out) { return synth.render(e.t, out); });
    synth.on_speaker_changed(e.t, e.gate, e.divisor);
  }
  drain([&](std::span<std::int16_t> out) { return synth.render_to_end(end, out); });
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(synth.samples_rendered(), whole.size());
}

TEST(SpeakerSynth, LateEventTakesEffectWhereTheStreamStillOpen) {
  SpeakerSynth synth;
  synth.on_speaker_changed(seconds(0.01), 3, 2711);
  std::vector<std::int16_t> x(96'000);
  const std::size_t first = synth.render(seconds(1.0), x);
  EXPECT_EQ(first, 48'000u - SpeakerSynth::kernel_half_width);
  synth.on_speaker_changed(seconds(0.5), 0, 2711);  // already rendered past
  const std::size_t rest =
      synth.render_to_end(seconds(2.0), std::span<std::int16_t>(x).subspan(first));
  EXPECT_EQ(first + rest, x.size());
  // The tone sounded on through everything already handed out and stops right after.
  EXPECT_GT(*std::max_element(x.begin() + 40'000, x.begin() + 47'000), 10'000);
  for (std::size_t n = 48'200; n < x.size(); ++n) ASSERT_LT(std::abs(x[n]), 400) << n;
}

TEST(SpeakerSynth, TonesAboveTheNyquistFrequencyLeaveOnlyTheirMeanLevel) {
  for (int divisor : {20, 49, 1}) {
    SCOPED_TRACE(divisor);
    const std::vector<std::int16_t> x = steady_tone(static_cast<std::uint16_t>(divisor), 1.0);
    const double mean_level = 0.5 * 32767 * (divisor % 2) / divisor;
    // The step to the mean level overshoots like every band-limited step.
    for (std::int16_t v : x) ASSERT_LE(std::abs(v), 1.1 * mean_level + 1);
  }
}

double rms(const std::vector<std::int16_t>& x, std::size_t from) {
  double sum = 0;
  for (std::size_t n = from; n < x.size(); ++n) sum += static_cast<double>(x[n]) * x[n];
  return std::sqrt(sum / static_cast<double>(x.size() - from));
}

TEST(SpeakerSynth, SpeakerConeLosesTheBassWithoutClipping) {
  SpeakerSynthOptions cone;
  cone.speaker_cone = true;
  const auto level_change_db = [&](std::uint16_t divisor) {
    return 20 * std::log10(rms(steady_tone(divisor, 1.0, cone), 4800) /
                           rms(steady_tone(divisor, 1.0), 4800));
  };
  EXPECT_LT(level_change_db(18357), level_change_db(1193) - 6.0);  // 65 Hz against 1 kHz
  for (int divisor : {36157, 18357, 1193, 75}) {
    const std::vector<std::int16_t> x = steady_tone(static_cast<std::uint16_t>(divisor), 1.0, cone);
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    EXPECT_LT(std::max(-int{*low}, int{*high}), 0.9 * 32767) << divisor;
  }
}

TEST(SpeakerSynth, RejectsSampleRatesOutsideItsRange) {
  for (int rate : {0, 7'999, 192'001}) {
    SpeakerSynthOptions options;
    options.sample_rate = rate;
    EXPECT_THROW(SpeakerSynth{options}, std::invalid_argument);
  }
}

// ---- WAV files of whole shows -----------------------------------------------------------------

struct WavContents {
  SF_INFO info{};
  std::vector<std::int16_t> samples;
};

WavContents read_wav(const std::filesystem::path& path) {
  WavContents wav;
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &wav.info);
  EXPECT_NE(file, nullptr) << path;
  if (!file) return wav;
  wav.samples.resize(static_cast<std::size_t>(wav.info.frames * wav.info.channels));
  sf_read_short(file, wav.samples.data(), static_cast<sf_count_t>(wav.samples.size()));
  sf_close(file);
  return wav;
}

std::filesystem::path temporary_wav(const std::string& name) {
  return std::filesystem::path(::testing::TempDir()) / name;
}

ShowBlock one_note_show(int octave, int semitone) {
  ShowBlock block = make_reference_block();
  block.opening_effect() = 0;
  auto song = block.song();
  song[20] = 1;
  song[36] = static_cast<std::uint8_t>(octave);
  song[37] = static_cast<std::uint8_t>((semitone + 1) << 4);  // articulation 0: one long tone
  song[38] = 12287 & 0xFF;
  song[39] = 12287 >> 8;
  block.music_on() = 1;
  return block;
}

WavContents record(const ShowBlock& block, const HeadlessOptions& options,
                   const SpeakerSynthOptions& sound, const std::string& name) {
  const std::filesystem::path path = temporary_wav(name);
  const WavRecording recording = record_show_wav(block, options, sound, path);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));
  WavContents wav = read_wav(path);
  EXPECT_EQ(wav.info.frames, static_cast<sf_count_t>(recording.samples));
  std::filesystem::remove(path);
  return wav;
}

HeadlessOptions limit(double s) {
  HeadlessOptions options;
  options.run_limit = seconds(s);
  return options;
}

TEST(WavFile, A440NoteOfATuneIsInTune) {
  const WavContents wav = record(one_note_show(3, 9), limit(3), {}, "a440.wav");
  ASSERT_EQ(wav.samples.size(), 3u * 48'000);
  EXPECT_NEAR(measured_pitch(wav.samples, 24'000, wav.samples.size(), 48'000), 440.0, 0.5);
}

TEST(WavFile, TopNoteOfATuneIsFreeOfAliases) {
  const WavContents wav = record(one_note_show(8, 11), limit(3), {}, "b8.wav");
  const Purity purity = spectral_purity(wav.samples, 24'000, timer_hz / 75, 48'000);
  EXPECT_LT(purity.spurious_db, -60.0);
}

TEST(WavFile, HeaderAndLengthFollowTheRateAndTheRun) {
  SpeakerSynthOptions sound;
  sound.sample_rate = 44'100;
  const WavContents wav = record(make_builtin_show(), limit(2), sound, "builtin-44k.wav");
  EXPECT_EQ(wav.info.samplerate, 44'100);
  EXPECT_EQ(wav.info.channels, 1);
  EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(wav.info.frames, 88'200);
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WavFile, SameRunGivesTheSameBytes) {
  const std::filesystem::path first = temporary_wav("same-1.wav"),
                              second = temporary_wav("same-2.wav");
  for (const auto& path : {first, second}) {
    const std::string command = std::string(MARQUEE_BINARY) +
                                " wav --max-seconds 4 --key-at 2.5 -o " + path.string() +
                                " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  const std::string bytes = file_bytes(first);
  EXPECT_GT(bytes.size(), 44u + 2 * 48'000);
  EXPECT_EQ(bytes, file_bytes(second));
  std::filesystem::remove(first);
  std::filesystem::remove(second);
}

// When the speaker went on and off, from the run's trace, with the divisor it sounded.
struct Switch {
  Clock t;
  bool on;
  std::uint16_t divisor;
};

std::vector<Switch> speaker_switches(const std::string& trace) {
  std::vector<Switch> result;
  std::istringstream in(trace);
  bool on = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"ev\":\"spk\"") == std::string::npos) continue;
    const Clock t = std::stoull(line.substr(line.find("\"t\":") + 4));
    const auto divisor =
        static_cast<std::uint16_t>(std::stoul(line.substr(line.find("\"div\":") + 6)));
    const bool now_on = line.find("\"gate\":3") != std::string::npos;
    if (now_on != on) result.push_back({t, now_on, divisor});
    on = now_on;
  }
  return result;
}

// Samples from an off switch back to the wave's nearest edge: an 8254 in mode 3 starts high
// when gated on and, for an odd count, stays high one count longer than low.
double samples_to_nearest_edge(const Switch& on, const Switch& off, int rate) {
  const Clock count = on.divisor == 0 ? 65536 : on.divisor;
  const Clock period = count * timer_input_clock_cu, high = (count + 1) / 2 * timer_input_clock_cu;
  const Clock phase = (off.t - on.t) % period;
  const Clock nearest =
      std::min({phase, phase > high ? phase - high : high - phase, period - phase});
  return static_cast<double>(nearest) * rate / static_cast<double>(second_cu);
}

TEST(WavFile, BuiltinShowTuneSoundsClean) {
  const HeadlessOptions options = testing::key_at_seconds(6);
  const WavContents wav = record(make_builtin_show(), options, {}, "builtin.wav");
  const std::vector<std::int16_t>& x = wav.samples;
  const std::vector<Switch> switches =
      speaker_switches(testing::trace_of(make_builtin_show(), options));
  ASSERT_GT(switches.size(), 30u);

  // No clipping: the loudest sample stays well inside the range.
  const auto [low, high] = std::minmax_element(x.begin(), x.end());
  EXPECT_LT(std::max(-int{*low}, int{*high}), 0.75 * 32767);

  // No DC over the whole tune.
  double sum = 0;
  for (std::int16_t v : x) sum += v;
  EXPECT_LT(std::abs(sum / static_cast<double>(x.size())), 10.0);

  // Edges of the square wave are band-limited: no jump between two samples as large as the
  // wave's full swing (0.5 of full scale either way), which an unfiltered edge would make.
  const double edge = 2 * 0.5 * 32767;
  const auto jump = [&](std::size_t n) { return std::abs(x[n] - x[n - 1]); };
  for (std::size_t n = 1; n < x.size(); ++n) ASSERT_LT(jump(n), 0.9 * edge) << n;

  // Switching on or off moves the speaker half an edge, band-limited too, where an abrupt
  // switch would jump the full half edge in one sample (checked where no edge of the wave
  // itself is near). The silence after switching off is silent: no thump decaying.
  constexpr int rate = 48'000;
  const std::size_t reach = 2 * SpeakerSynth::kernel_half_width;
  int switches_checked = 0;
  for (std::size_t i = 0; i < switches.size(); ++i) {
    const std::size_t at = SpeakerSynth::samples_before(switches[i].t, rate);
    // Off and on again in the same tick restarts the wave in its high half: that is an edge of
    // the wave, not a switch.
    const bool restart = (i + 1 < switches.size() && switches[i + 1].t == switches[i].t) ||
                         (i > 0 && switches[i - 1].t == switches[i].t);
    if (restart) continue;
    if (switches[i].on || samples_to_nearest_edge(switches[i - 1], switches[i], rate) > 8) {
      for (std::size_t n = at - 4; n < std::min(at + 4, x.size()); ++n)
        ASSERT_LT(jump(n), 0.45 * edge) << "near the switch at sample " << at;
      ++switches_checked;
    }
    if (switches[i].on) continue;
    const std::size_t quiet_until =
        i + 1 < switches.size() ? SpeakerSynth::samples_before(switches[i + 1].t, rate) : x.size();
    for (std::size_t n = at + reach; n + reach < quiet_until; ++n)
      ASSERT_LT(std::abs(x[n]), 0.01 * 32767) << "silence after sample " << at;
  }
  EXPECT_GT(switches_checked, 15);
}

}  // namespace
}  // namespace marquee
