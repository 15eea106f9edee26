// The live player's timing and keyboard, without a window: the wall-clock pacing of retraces,
// the sound queue's level against a device clock that drifts, which keys end a show, and the
// rules of pausing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include <SDL_scancode.h>
#include "formats/png_file.hpp"
#include "kit/speaker_synth.hpp"
#include "machine/clock.hpp"
#include "support/temp_folder.hpp"

#include "kit/session/keyboard.hpp"
#include "kit/session/pacing.hpp"
#include "kit/session/play_controls.hpp"
#include "window/overlay.hpp"
#include "window/screenshot.hpp"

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

// A host called back at each refresh of its display: it shows the last retrace due, catches up
// small lags, never goes back, and after a stall goes on from the retrace it shows.
TEST(FramePacer, GivesAHostCalledBackPerRefreshTheRetraceDueNow) {
  FramePacer pacer(start_ns, 0);
  const FramePacer schedule(start_ns, 0);
  struct {
    std::int64_t now_ns;
    std::uint64_t shown, due;
  } const calls[] = {
      {start_ns, 0, 0},
      {schedule.due_ns(1) - 1, 0, 0},
      {schedule.due_ns(1), 0, 1},
      {schedule.due_ns(2) + 8'000'000, 1, 2},  // a 120 Hz refresh between two retraces
      {schedule.due_ns(5) + 1, 2, 5},          // 40 ms late: caught up at once
      {schedule.due_ns(5) + 1, 7, 7},          // ahead of the schedule: holds
  };
  for (const auto& c : calls) {
    EXPECT_EQ(pacer.frame_due(c.now_ns, c.shown), c.due) << c.now_ns - start_ns << " ns";
  }
  EXPECT_EQ(pacer.resyncs(), 0u);
  // A second without a callback (a hidden tab): the show stands, then goes on from there.
  const std::int64_t back = schedule.due_ns(8) + 1'000'000'000;
  EXPECT_EQ(pacer.frame_due(back, 8), 8u);
  EXPECT_EQ(pacer.resyncs(), 1u);
  EXPECT_EQ(pacer.frame_due(back + 1, 8), 9u) << "the next retrace is due at once";
  EXPECT_EQ(pacer.frame_due(back + schedule.due_ns(1) - start_ns, 9), 10u);
  EXPECT_EQ(pacer.resyncs(), 1u);
}

// A sound device whose crystal is off by `ppm`, taking buffers of `device_buffer` samples from
// the queue whenever it has played the last one, fed with the samples of each batch of
// retraces as it ends.
struct QueueRun {
  double min_average_ms = 1e9, max_average_ms = -1e9;
  bool underrun = false;
  long long corrections = 0;  // samples added or dropped once settled (after 10 s)
};

QueueRun run_queue(double ppm, double minutes, int rate, int device_buffer) {
  QueueLevelControl control(rate,
                            QueueLevelControl::for_device_buffer(1000.0 * device_buffer / rate));
  QueueRun run;
  double queued = static_cast<double>(control.fill_to_target(0));
  const double device_rate = rate * (1 + ppm * 1e-6);
  double device_time = 0;  // when the device takes its next buffer, in seconds
  const std::uint64_t frames = static_cast<std::uint64_t>(minutes * 60 * 70.086);
  double window_sum = 0;
  int window_count = 0;
  const std::uint64_t every = static_cast<std::uint64_t>(control.batch_retraces());
  for (std::uint64_t k = 1; k <= frames; ++k) {
    const double now = static_cast<double>(k) * static_cast<double>(frame_cu) / second_cu;
    while (device_time <= now) {
      if (queued < device_buffer && now > 1) run.underrun = true;
      queued = std::max(0.0, queued - device_buffer);
      device_time += device_buffer / device_rate;
    }
    if (k % every == 0) {
      const auto batch =
          static_cast<std::size_t>(SpeakerSynth::samples_before(k * frame_cu, rate) -
                                   SpeakerSynth::samples_before((k - every) * frame_cu, rate));
      const int correction = control.correction(static_cast<std::size_t>(queued), batch);
      if (now > 10) run.corrections += std::abs(correction);
      queued += static_cast<double>(batch) + correction;
    }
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
  struct {
    int rate, device_buffer;
    double min_ms, max_ms;  // where the sound may lag the picture
    double spread_frames;   // and by how much that may vary
  } const devices[] = {
      {32'000, 256, 15, 45, 1},   // 8 ms: SDL's disk driver
      {48'000, 512, 15, 45, 1},   // a sound card's 10.7 ms
      {32'000, 2048, 55, 95, 2},  // 64 ms, fed every other retrace: SDL's dummy, not heard
  };
  for (const auto& device : devices) {
    for (const double ppm : {-500.0, -100.0, 0.0, 100.0, 500.0}) {
      const QueueRun run = run_queue(ppm, 10, device.rate, device.device_buffer);
      const std::string what =
          std::to_string(device.device_buffer) + " samples, " + std::to_string(ppm) + " ppm";
      EXPECT_FALSE(run.underrun) << what;
      EXPECT_LE(run.max_average_ms - run.min_average_ms, device.spread_frames * frame_ms) << what;
      EXPECT_GE(run.min_average_ms, device.min_ms) << what;
      EXPECT_LE(run.max_average_ms, device.max_ms) << what;
      if (ppm == 0) {
        EXPECT_EQ(run.corrections, 0) << what << ": a clock in step needs no stretching";
      }
    }
  }
}

// Every named key is the USB HID usage that SDL's scancode of it is.
static_assert(key_usage::a == SDL_SCANCODE_A);
static_assert(key_usage::z == SDL_SCANCODE_Z);
static_assert(key_usage::digit_1 == SDL_SCANCODE_1);
static_assert(key_usage::digit_0 == SDL_SCANCODE_0);
static_assert(key_usage::enter == SDL_SCANCODE_RETURN);
static_assert(key_usage::escape == SDL_SCANCODE_ESCAPE);
static_assert(key_usage::backspace == SDL_SCANCODE_BACKSPACE);
static_assert(key_usage::tab == SDL_SCANCODE_TAB);
static_assert(key_usage::space == SDL_SCANCODE_SPACE);
static_assert(key_usage::minus == SDL_SCANCODE_MINUS);
static_assert(key_usage::equal == SDL_SCANCODE_EQUALS);
static_assert(key_usage::bracket_left == SDL_SCANCODE_LEFTBRACKET);
static_assert(key_usage::bracket_right == SDL_SCANCODE_RIGHTBRACKET);
static_assert(key_usage::backslash == SDL_SCANCODE_BACKSLASH);
static_assert(key_usage::non_us_hash == SDL_SCANCODE_NONUSHASH);
static_assert(key_usage::semicolon == SDL_SCANCODE_SEMICOLON);
static_assert(key_usage::quote == SDL_SCANCODE_APOSTROPHE);
static_assert(key_usage::backquote == SDL_SCANCODE_GRAVE);
static_assert(key_usage::comma == SDL_SCANCODE_COMMA);
static_assert(key_usage::period == SDL_SCANCODE_PERIOD);
static_assert(key_usage::slash == SDL_SCANCODE_SLASH);
static_assert(key_usage::caps_lock == SDL_SCANCODE_CAPSLOCK);
static_assert(key_usage::f1 == SDL_SCANCODE_F1);
static_assert(key_usage::f12 == SDL_SCANCODE_F12);
static_assert(key_usage::print_screen == SDL_SCANCODE_PRINTSCREEN);
static_assert(key_usage::scroll_lock == SDL_SCANCODE_SCROLLLOCK);
static_assert(key_usage::pause == SDL_SCANCODE_PAUSE);
static_assert(key_usage::insert == SDL_SCANCODE_INSERT);
static_assert(key_usage::home == SDL_SCANCODE_HOME);
static_assert(key_usage::page_up == SDL_SCANCODE_PAGEUP);
static_assert(key_usage::delete_forward == SDL_SCANCODE_DELETE);
static_assert(key_usage::end == SDL_SCANCODE_END);
static_assert(key_usage::page_down == SDL_SCANCODE_PAGEDOWN);
static_assert(key_usage::arrow_right == SDL_SCANCODE_RIGHT);
static_assert(key_usage::arrow_left == SDL_SCANCODE_LEFT);
static_assert(key_usage::arrow_down == SDL_SCANCODE_DOWN);
static_assert(key_usage::arrow_up == SDL_SCANCODE_UP);
static_assert(key_usage::num_lock == SDL_SCANCODE_NUMLOCKCLEAR);
static_assert(key_usage::keypad_divide == SDL_SCANCODE_KP_DIVIDE);
static_assert(key_usage::keypad_multiply == SDL_SCANCODE_KP_MULTIPLY);
static_assert(key_usage::keypad_subtract == SDL_SCANCODE_KP_MINUS);
static_assert(key_usage::keypad_add == SDL_SCANCODE_KP_PLUS);
static_assert(key_usage::keypad_enter == SDL_SCANCODE_KP_ENTER);
static_assert(key_usage::keypad_1 == SDL_SCANCODE_KP_1);
static_assert(key_usage::keypad_0 == SDL_SCANCODE_KP_0);
static_assert(key_usage::keypad_point == SDL_SCANCODE_KP_PERIOD);
static_assert(key_usage::non_us_backslash == SDL_SCANCODE_NONUSBACKSLASH);
static_assert(key_usage::menu == SDL_SCANCODE_APPLICATION);
static_assert(key_usage::keypad_comma == SDL_SCANCODE_KP_COMMA);
static_assert(key_usage::international_1 == SDL_SCANCODE_INTERNATIONAL1);
static_assert(key_usage::international_3 == SDL_SCANCODE_INTERNATIONAL3);
static_assert(key_usage::left_ctrl == SDL_SCANCODE_LCTRL);
static_assert(key_usage::left_shift == SDL_SCANCODE_LSHIFT);
static_assert(key_usage::left_alt == SDL_SCANCODE_LALT);
static_assert(key_usage::left_gui == SDL_SCANCODE_LGUI);
static_assert(key_usage::right_ctrl == SDL_SCANCODE_RCTRL);
static_assert(key_usage::right_shift == SDL_SCANCODE_RSHIFT);
static_assert(key_usage::right_alt == SDL_SCANCODE_RALT);
static_assert(key_usage::right_gui == SDL_SCANCODE_RGUI);

// The key rule, as the window (SDL's scancodes) and the page (KeyboardEvent.code) name keys.
TEST(DosKeyboard, KeysThatDosBuffersEndTheShowOthersDoNothing) {
  using enum KeyAction;
  constexpr KeyModifiers plain{}, alt{.alt = true}, ctrl{.ctrl = true};
  struct {
    SDL_Scancode key;
    const char* code;
    KeyModifiers modifiers;
    KeyAction action;
  } const presses[] = {
      {SDL_SCANCODE_A, "KeyA", plain, keystroke},
      {SDL_SCANCODE_Z, "KeyZ", plain, keystroke},
      {SDL_SCANCODE_1, "Digit1", plain, keystroke},
      {SDL_SCANCODE_0, "Digit0", plain, keystroke},
      {SDL_SCANCODE_SPACE, "Space", plain, keystroke},
      {SDL_SCANCODE_ESCAPE, "Escape", plain, keystroke},
      {SDL_SCANCODE_RETURN, "Enter", plain, keystroke},
      {SDL_SCANCODE_SLASH, "Slash", plain, keystroke},
      {SDL_SCANCODE_F1, "F1", plain, keystroke},
      {SDL_SCANCODE_F12, "F12", plain, keystroke},
      {SDL_SCANCODE_F13, "F13", plain, none},
      {SDL_SCANCODE_UP, "ArrowUp", plain, keystroke},
      {SDL_SCANCODE_DELETE, "Delete", plain, keystroke},
      {SDL_SCANCODE_KP_ENTER, "NumpadEnter", plain, keystroke},
      {SDL_SCANCODE_KP_7, "Numpad7", plain, keystroke},
      {SDL_SCANCODE_KP_0, "Numpad0", plain, keystroke},
      {SDL_SCANCODE_KP_PERIOD, "NumpadDecimal", plain, keystroke},
      {SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash", plain, keystroke},
      {SDL_SCANCODE_KP_COMMA, "NumpadComma", plain, keystroke},
      {SDL_SCANCODE_INTERNATIONAL1, "IntlRo", plain, keystroke},
      {SDL_SCANCODE_INTERNATIONAL3, "IntlYen", plain, keystroke},
      {SDL_SCANCODE_C, "KeyC", ctrl, keystroke},
      {SDL_SCANCODE_X, "KeyX", alt, keystroke},
      {SDL_SCANCODE_PAUSE, "Pause", ctrl, keystroke},  // Ctrl+Break
      {SDL_SCANCODE_LSHIFT, "ShiftLeft", plain, none},
      {SDL_SCANCODE_RCTRL, "ControlRight", ctrl, none},
      {SDL_SCANCODE_LALT, "AltLeft", alt, none},
      {SDL_SCANCODE_RALT, "AltRight", alt, none},
      {SDL_SCANCODE_CAPSLOCK, "CapsLock", plain, none},
      {SDL_SCANCODE_NUMLOCKCLEAR, "NumLock", plain, none},
      {SDL_SCANCODE_SCROLLLOCK, "ScrollLock", plain, none},
      {SDL_SCANCODE_LGUI, "MetaLeft", plain, none},
      {SDL_SCANCODE_APPLICATION, "ContextMenu", plain, none},
      {SDL_SCANCODE_PRINTSCREEN, "PrintScreen", plain, print_screen},
      {SDL_SCANCODE_PRINTSCREEN, "PrintScreen", alt, print_screen},
      {SDL_SCANCODE_PAUSE, "Pause", plain, pause},
      {SDL_SCANCODE_RETURN, "Enter", alt, toggle_fullscreen},
      {SDL_SCANCODE_KP_ENTER, "NumpadEnter", alt, toggle_fullscreen},
      {SDL_SCANCODE_VOLUMEUP, "AudioVolumeUp", plain, none},
  };
  for (const auto& p : presses) {
    SCOPED_TRACE(p.code);
    EXPECT_EQ(key_usage_of_code(p.code), static_cast<KeyUsage>(p.key));
    DosKeyboard keyboard;
    EXPECT_EQ(keyboard.key_down(static_cast<KeyUsage>(p.key), p.modifiers, false), p.action);
    EXPECT_EQ(keyboard.key_down(key_usage_of_code(p.code), p.modifiers, false), p.action);
  }
  for (const char* not_a_key : {"", "Key", "Keya", "KeyAB", "Digit10", "F0", "F01", "Numpad10",
                                "NumpadClear", "Unidentified"}) {
    EXPECT_EQ(key_usage_of_code(not_a_key), key_usage::none) << not_a_key;
  }
  DosKeyboard keyboard;
  EXPECT_EQ(keyboard.key_down(key_usage::a, plain, true), keystroke)
      << "the BIOS buffers auto-repeat";
  EXPECT_EQ(keyboard.key_down(key_usage::enter, alt, true), none)
      << "a held Alt+Enter toggles once";
  EXPECT_EQ(keyboard.key_down(key_usage::pause, plain, true), none) << "a held Pause pauses once";
}

TEST(DosKeyboard, AltAndKeypadDigitsMakeOneKeystrokeWhenAltIsReleased) {
  using enum KeyAction;
  constexpr KeyModifiers alt{.alt = true};
  DosKeyboard keyboard;
  EXPECT_EQ(keyboard.key_down(key_usage::left_alt, alt, false), none);
  EXPECT_EQ(keyboard.key_down(key_usage_of_code("Numpad6"), alt, false), none);
  EXPECT_EQ(keyboard.key_down(key_usage_of_code("Numpad5"), alt, false), none);
  EXPECT_EQ(keyboard.key_up(key_usage_of_code("Numpad5")), none);
  EXPECT_EQ(keyboard.key_up(key_usage::left_alt), keystroke);  // 'A'
  EXPECT_EQ(keyboard.key_up(key_usage::left_alt), none);
  // Alt+0 composes character 0, which the BIOS does not buffer; Alt alone neither.
  EXPECT_EQ(keyboard.key_down(key_usage::keypad_0, alt, false), none);
  EXPECT_EQ(keyboard.key_up(key_usage::right_alt), none);
  EXPECT_EQ(keyboard.key_down(key_usage::left_alt, alt, false), none);
  EXPECT_EQ(keyboard.key_up(key_usage::left_alt), none);
}

// Every input in both states: Pause holds, the key that ends a pause is not the show's, Print
// Screen and Pause never reach the keyboard buffer, the buttons play, pause and step.
TEST(PlayControls, PauseAsOnThePc) {
  using enum PlayState;
  using enum ControlInput;
  struct {
    PlayState state;
    ControlInput input;
    ControlStep step;
  } const cases[] = {
      {playing, keystroke, {.state = playing, .buffer_keystroke = true}},
      {paused, keystroke, {.state = playing}},
      {playing, pause_key, {.state = paused}},
      {paused, pause_key, {.state = paused}},
      {playing, print_screen_key, {.state = playing, .save_screenshot = true}},
      {paused, print_screen_key, {.state = paused, .save_screenshot = true}},
      {playing, play_pause_button, {.state = paused}},
      {paused, play_pause_button, {.state = playing}},
      {playing, step_button, {.state = paused, .step_frame = true}},
      {paused, step_button, {.state = paused, .step_frame = true}},
  };
  for (const auto& c : cases) {
    const ControlStep step = next_control_step(c.state, c.input);
    EXPECT_EQ(step, c.step) << "state " << static_cast<int>(c.state) << ", input "
                            << static_cast<int>(c.input);
  }
}

TEST(Screenshots, TakeTheNextFreeNameAndNeverReplaceAFile) {
  const testing::TempFolder folder("screenshots");
  folder.write("marquee-0001.png", "theirs");
  folder.write("marquee-0003.png", "theirs");
  IndexedImage display{320, 200, std::vector<std::uint8_t>(320 * 200, 7), {}};
  display.palette[3 * 7] = 0x55;
  ScreenshotFolder screenshots(folder.path());
  EXPECT_EQ(screenshots.save(display), folder / "marquee-0002.png");
  EXPECT_EQ(screenshots.save(display), folder / "marquee-0004.png");
  const std::vector<std::uint8_t> theirs{'t', 'h', 'e', 'i', 'r', 's'};
  EXPECT_EQ(folder.read("marquee-0001.png"), theirs);
  EXPECT_EQ(folder.read("marquee-0003.png"), theirs);
  RgbImage shown;
  indexed_to_rgb(display, shown);
  EXPECT_EQ(read_png(folder / "marquee-0004.png").rgb, shown.rgb);

  ScreenshotFolder nowhere(folder / "no-such-folder");
  try {
    nowhere.save(display);
    ADD_FAILURE() << "saved into a folder that is not there";
  } catch (const ImageFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-folder/marquee-0001.png: cannot be created"),
              std::string::npos)
        << e.what();
  }
}

TEST(Overlay, TimesReadAsMinutesSecondsAndHundredths) {
  struct {
    Clock t;
    const char* text;
  } const cases[] = {
      {0, "00:00.00"},
      {retrace_start_cu(1401), "00:19.98"},  // 19.9896 s: down to the hundredth
      {61 * second_cu + second_cu / 2, "01:01.50"},
      {100 * 60 * second_cu, "100:00.00"},
      {never_cu, "204702:26.51"},  // no overflow at the end of the clock
  };
  for (const auto& c : cases) {
    char text[24];
    format_virtual_time(c.t, text);
    EXPECT_STREQ(text, c.text);
  }
}

// Each control answers where it is drawn, in every size of window; the timeline spans the run.
TEST(Overlay, ControlsAreWhereTheyAreDrawnAndTheTimelineCoversTheSpan) {
  for (const auto& [width, height] : {std::pair{320, 240}, {640, 480}, {1920, 1080}, {100, 50}}) {
    const OverlayLayout layout = overlay_layout(width, height);
    EXPECT_EQ(layout.bar.bottom(), height);
    EXPECT_EQ(layout.bar.width, width);
    const auto centre = [&](const PixelRect& r) {
      return overlay_control_at(layout, layout.bar.x + r.x + r.width / 2,
                                layout.bar.y + r.y + r.height / 2);
    };
    EXPECT_EQ(centre(layout.play_pause), OverlayControl::play_pause) << width;
    EXPECT_EQ(centre(layout.step), OverlayControl::step) << width;
    EXPECT_EQ(centre(layout.restart), OverlayControl::restart) << width;
    EXPECT_EQ(overlay_control_at(layout, width / 2, layout.bar.y - 1), OverlayControl::none);
    if (layout.timeline.width < 2) continue;  // no room for one
    EXPECT_EQ(centre(layout.timeline), OverlayControl::timeline) << width;
    const int first = layout.bar.x + layout.timeline.x;
    const Clock span = 90 * second_cu;
    EXPECT_EQ(overlay_time_at(layout, first - 5, span), 0u);
    EXPECT_EQ(overlay_time_at(layout, first, span), 0u);
    EXPECT_EQ(overlay_time_at(layout, first + layout.timeline.width - 1, span), span);
    EXPECT_EQ(overlay_time_at(layout, width + 5, span), span);
    std::vector<std::uint32_t> pixels;
    draw_overlay(layout, {true, 1401, span, OverlayControl::timeline}, pixels);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(layout.bar.width) * layout.bar.height);
  }
}

}  // namespace
}  // namespace marquee
