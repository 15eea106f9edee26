// The live player's timing and keyboard, without a window: the wall-clock pacing of retraces,
// the sound queue's level against a device clock that drifts, and which keys end a show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "machine/clock.hpp"
#include "kit/speaker_synth.hpp"
#include "window/dos_keyboard.hpp"
#include "window/pacing.hpp"

namespace marquee {
namespace {

constexpr std::int64_t start_ns = 5'000'000'000;

TEST(FramePacer, RetracesAreDueAtTheShowsOwnRateWithoutDrift) {
  FramePacer pacer(start_ns, 0);
  // 70.086 Hz: consecutive retraces 14,268,123 or 14,268,124 ns apart.
  for (std::uint64_t k = 0; k < 2000; ++k) {
    const std::int64_t gap = pacer.due_ns(k + 1) - pacer.due_ns(k);
    ASSERT_TRUE(gap == 14'268'123 || gap == 14'268'124) << k << ": " << gap;
  }
  // Ten minutes and a day: exactly k frames of 800 x 449 dots at 25.175 MHz.
  for (const std::uint64_t k : {42'052ull, 6'055'432ull}) {
    const long double exact_ns = static_cast<long double>(k) * 800 * 449 * 1e9L / 25'175'000;
    EXPECT_LE(std::abs(static_cast<long double>(pacer.due_ns(k) - start_ns) - exact_ns), 1.0L) << k;
  }
}

TEST(FramePacer, SleepsUntilDueCatchesUpSmallLagsAndReanchorsAfterAStall) {
  FramePacer pacer(start_ns, 10);  // the run's first retrace callback was retrace 10
  EXPECT_EQ(pacer.wait_before(10, start_ns), 0);
  EXPECT_EQ(pacer.wait_before(11, start_ns + 1'000'000), pacer.due_ns(11) - start_ns - 1'000'000);
  // 40 ms late: no sleep, and the schedule stays.
  const std::int64_t due_20 = pacer.due_ns(20);
  EXPECT_EQ(pacer.wait_before(20, due_20 + 40'000'000), 0);
  EXPECT_EQ(pacer.due_ns(20), due_20);
  EXPECT_EQ(pacer.resyncs(), 0u);
  // A second late (the process was stopped): retrace 30 is due now, the rest follows from it.
  const std::int64_t now = pacer.due_ns(30) + 1'000'000'000;
  EXPECT_EQ(pacer.wait_before(30, now), 0);
  EXPECT_EQ(pacer.resyncs(), 1u);
  EXPECT_EQ(pacer.due_ns(31) - now, FramePacer(0, 0).due_ns(1));
}

// A sound device whose crystal is off by `ppm`, taking buffers of 256 samples from the queue
// whenever it has played the last one, fed at every retrace with the samples of that retrace.
struct QueueRun {
  double min_average_ms = 1e9, max_average_ms = -1e9;
  bool underrun = false;
  long long corrections = 0;  // samples added or dropped once settled (after 10 s)
};

QueueRun run_queue(double ppm, double minutes) {
  constexpr int rate = 32'000, device_buffer = 256;
  QueueLevelControl control(rate);
  QueueRun run;
  double queued = static_cast<double>(control.fill_to_target(0));
  const double device_rate = rate * (1 + ppm * 1e-6);
  double device_time = 0;  // when the device takes its next buffer, in seconds
  const std::uint64_t frames = static_cast<std::uint64_t>(minutes * 60 * 70.086);
  double window_sum = 0;
  int window_count = 0;
  for (std::uint64_t k = 1; k <= frames; ++k) {
    const double now = static_cast<double>(k) * static_cast<double>(frame_cu) / second_cu;
    while (device_time <= now) {
      if (queued < device_buffer && now > 1) run.underrun = true;
      queued = std::max(0.0, queued - device_buffer);
      device_time += device_buffer / device_rate;
    }
    const auto batch =
        static_cast<std::size_t>(SpeakerSynth::samples_before(k * frame_cu, rate) -
                                 SpeakerSynth::samples_before((k - 1) * frame_cu, rate));
    const int correction = control.correction(static_cast<std::size_t>(queued), batch);
    if (now > 10) run.corrections += std::abs(correction);
    queued += static_cast<double>(batch) + correction;
    // The level the sound is behind the picture by, averaged over each second.
    window_sum += queued;
    if (++window_count == 70) {
      if (now > 10) {
        const double average_ms = window_sum / window_count * 1000 / rate;
        run.min_average_ms = std::min(run.min_average_ms, average_ms);
        run.max_average_ms = std::max(run.max_average_ms, average_ms);
      }
      window_sum = 0;
      window_count = 0;
    }
  }
  return run;
}

TEST(QueueLevelControl, SoundStaysWithinAFrameOfThePictureForTenMinutesOfDrift) {
  const double frame_ms = 1000.0 * static_cast<double>(frame_cu) / second_cu;
  for (const double ppm : {-500.0, -100.0, 0.0, 100.0, 500.0}) {
    const QueueRun run = run_queue(ppm, 10);
    EXPECT_FALSE(run.underrun) << ppm << " ppm";
    EXPECT_LE(run.max_average_ms - run.min_average_ms, frame_ms) << ppm << " ppm";
    EXPECT_GE(run.min_average_ms, 15) << ppm << " ppm";
    EXPECT_LE(run.max_average_ms, 45) << ppm << " ppm";
    if (ppm == 0) {
      EXPECT_EQ(run.corrections, 0) << "a clock in step needs no stretching once settled";
    }
  }
}

TEST(DosKeyboard, KeysThatDosBuffersEndTheShowOthersDoNothing) {
  using Action = DosKeyboard::Action;
  struct {
    SDL_Scancode key;
    Uint16 modifiers;
    Action action;
  } const presses[] = {
      {SDL_SCANCODE_A, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_SPACE, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_ESCAPE, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_RETURN, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_F1, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_F12, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_UP, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_DELETE, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_KP_ENTER, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_KP_7, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_NONUSBACKSLASH, KMOD_NONE, Action::keystroke},
      {SDL_SCANCODE_C, KMOD_LCTRL, Action::keystroke},
      {SDL_SCANCODE_X, KMOD_LALT, Action::keystroke},
      {SDL_SCANCODE_PAUSE, KMOD_LCTRL, Action::keystroke},  // Ctrl+Break
      {SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, Action::none},
      {SDL_SCANCODE_RCTRL, KMOD_RCTRL, Action::none},
      {SDL_SCANCODE_LALT, KMOD_LALT, Action::none},
      {SDL_SCANCODE_RALT, KMOD_RALT, Action::none},
      {SDL_SCANCODE_CAPSLOCK, KMOD_NONE, Action::none},
      {SDL_SCANCODE_NUMLOCKCLEAR, KMOD_NONE, Action::none},
      {SDL_SCANCODE_SCROLLLOCK, KMOD_NONE, Action::none},
      {SDL_SCANCODE_LGUI, KMOD_LGUI, Action::none},
      {SDL_SCANCODE_APPLICATION, KMOD_NONE, Action::none},
      {SDL_SCANCODE_PRINTSCREEN, KMOD_NONE, Action::none},
      {SDL_SCANCODE_PAUSE, KMOD_NONE, Action::none},
      {SDL_SCANCODE_VOLUMEUP, KMOD_NONE, Action::none},
      {SDL_SCANCODE_RETURN, KMOD_LALT, Action::toggle_fullscreen},
      {SDL_SCANCODE_KP_ENTER, KMOD_RALT, Action::toggle_fullscreen},
  };
  for (const auto& p : presses) {
    DosKeyboard keyboard;
    EXPECT_EQ(keyboard.key_down(p.key, p.modifiers, false), p.action) << SDL_GetScancodeName(p.key);
  }
  DosKeyboard keyboard;
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_A, KMOD_NONE, true), Action::keystroke)
      << "the BIOS buffers auto-repeat";
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_RETURN, KMOD_LALT, true), Action::none)
      << "a held Alt+Enter toggles once";
}

TEST(DosKeyboard, AltAndKeypadDigitsMakeOneKeystrokeWhenAltIsReleased) {
  using Action = DosKeyboard::Action;
  DosKeyboard keyboard;
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_LALT, KMOD_LALT, false), Action::none);
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_KP_6, KMOD_LALT, false), Action::none);
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_KP_5, KMOD_LALT, false), Action::none);
  EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_KP_5), Action::none);
  EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT), Action::keystroke);  // 'A'
  EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT), Action::none);
  // Alt+0 composes character 0, which the BIOS does not buffer; Alt alone neither.
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_KP_0, KMOD_LALT, false), Action::none);
  EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_RALT), Action::none);
  EXPECT_EQ(keyboard.key_down(SDL_SCANCODE_LALT, KMOD_LALT, false), Action::none);
  EXPECT_EQ(keyboard.key_up(SDL_SCANCODE_LALT), Action::none);
}

}  // namespace
}  // namespace marquee
