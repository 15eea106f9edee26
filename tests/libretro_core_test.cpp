// The libretro core, loaded by a front end of the tests' own (dlopen and the API): its frames
// against `marquee frames`, its sound against `marquee wav`, keys, the end of the show, save
// states, core options and the refusal of files that are not shows.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/png_file.hpp"
#include "kit/session/keyboard.hpp"
#include "kit/speaker_synth.hpp"
#include "libretro/libretro_api.hpp"
#include "libretro/show_core.hpp"
#include "machine/clock.hpp"
#include "showfiles/show_file.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/retro_front_end.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

using testing::RetroFrontEnd;
using testing::run_marquee;
using testing::TempFolder;

const std::string demo_show = MARQUEE_DEMO_DIR "/demo.blk";

// The first frame (retrace) at or after `seconds`, and a time inside it for `--at`.
std::uint64_t frame_at(double seconds) {
  return static_cast<std::uint64_t>(
      std::ceil(seconds * static_cast<double>(second_cu) / static_cast<double>(frame_cu)));
}
// A time inside frame k, in seconds for `--at` and `--key-at`: by default its middle.
std::string time_of_frame(std::uint64_t k, double part = 0.5) {
  const double t = (static_cast<double>(k) + part) * static_cast<double>(frame_cu) /
                   static_cast<double>(second_cu);
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", t);
  return text;
}

// `marquee frames` at these frames of the show, with these extra options.
std::vector<RgbImage> marquee_frames(const TempFolder& dir, const std::string& show,
                                     const std::vector<std::uint64_t>& frames,
                                     const std::string& options = "") {
  std::string at;
  for (std::uint64_t k : frames) {
    if (!at.empty()) at += ',';
    at += time_of_frame(k);
  }
  const auto result = run_marquee("frames " + show + " --at " + at + " " + options + " -o " +
                                  (dir / "frames").string() + " --force");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::vector<RgbImage> images;
  for (std::uint64_t k : frames) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(k));
    images.push_back(read_png(dir / "frames" / name));
  }
  return images;
}

std::vector<std::int16_t> read_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

bool same_picture(const RgbImage& a, const RgbImage& b) {
  return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// The core is one per process, as a front end loads it: each test (and each case of a table)
// loads it afresh, and the one before goes first.
class LibretroCore : public ::testing::Test {
 protected:
  RetroFrontEnd& start() {
    core_.reset();
    core_ = std::make_unique<RetroFrontEnd>(MARQUEE_LIBRETRO_CORE);
    ran_ = 0;
    EXPECT_TRUE(core_->ok()) << core_->error();
    return *core_;
  }
  // Runs until the front end has been shown frame k (the core shows frame n after n runs).
  void run_to_frame(std::uint64_t k) {
    core_->run(static_cast<int>(k - ran_));
    ran_ = k;
  }
  TempFolder dir{"libretro"};

 private:
  std::unique_ptr<RetroFrontEnd> core_;
  std::uint64_t ran_ = 0;
};

TEST_F(LibretroCore, TellsTheFrontEndTheDisplaysTimingAndSize) {
  RetroFrontEnd& front_end = start();
  EXPECT_EQ(front_end.valid_extensions(), "exe|blk|bin");
  // The description a front end reads before it loads the core says the same.
  EXPECT_NE(testing::read_text(MARQUEE_BUILD_DIR "/marquee_libretro.info")
                .find("supported_extensions = \"" + front_end.valid_extensions() + "\""),
            std::string::npos);
  ASSERT_TRUE(front_end.load(demo_show)) << front_end.log();
  const auto info = front_end.av_info();
  EXPECT_NEAR(info.fps, 70.086, 0.001);
  EXPECT_EQ(info.fps, static_cast<double>(second_cu) / static_cast<double>(frame_cu));
  EXPECT_EQ(info.base_width, 320u);
  EXPECT_EQ(info.base_height, 200u);
  EXPECT_EQ(info.max_width, 720u);
  EXPECT_EQ(info.max_height, 400u);
  EXPECT_FLOAT_EQ(info.aspect_ratio, 4.0f / 3.0f);
  EXPECT_EQ(info.sample_rate, 48'000);
}

// From the DOS screen of power-on (720 x 400) through the opening and the entrance into the
// show, and on through its scrolling; a frame that did not change goes as a dupe. The fades
// change the palette alone, which must not pass for a dupe.
TEST_F(LibretroCore, FramesEqualMarqueeFramesPixelForPixel) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> options;
    std::string overrides;  // the same for `marquee frames`
    std::vector<double> seconds;
  };
  const Case cases[] = {
      {"the demo show as it is", {}, "", {0.0, 0.5, 2, 3.3, 10, 25}},
      {"a fade to black and a fade-in",
       {{"marquee_opening_effect", "fade_text_to_black"}, {"marquee_entrance_effect", "fade_in"}},
       "--set opening_effect=1 --set entrance_effect=9",
       {0.2, 0.3, 0.5, 0.7, 1.2, 1.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetroFrontEnd& front_end = start();
    for (const auto& [key, value] : c.options) front_end.set_option(key, value);
    ASSERT_TRUE(front_end.load(demo_show)) << front_end.log();
    std::vector<std::uint64_t> frames;
    for (double t : c.seconds) frames.push_back(std::max<std::uint64_t>(1, frame_at(t)));
    const std::vector<RgbImage> expected = marquee_frames(dir, demo_show, frames, c.overrides);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      run_to_frame(frames[i]);
      EXPECT_TRUE(same_picture(front_end.picture(), expected[i]))
          << "frame " << frames[i] << ": " << front_end.picture().width << "x"
          << front_end.picture().height << " against " << expected[i].width << "x"
          << expected[i].height;
    }
    EXPECT_EQ(front_end.frames_shown() + front_end.frames_duped(), static_cast<int>(frames.back()));
    // The slide of the glyphs waits two ticks between its passes; the fades change every frame.
    if (c.options.empty()) {
      EXPECT_GT(front_end.frames_duped(), 0);
    }
  }
}

TEST_F(LibretroCore, TenSecondsOfSoundEqualMarqueeWavAtEitherRate) {
  struct Case {
    int rate;
    bool speaker_cone;
  };
  for (const Case c : {Case{48'000, false}, Case{44'100, false}, Case{48'000, true}}) {
    const int rate = c.rate;
    SCOPED_TRACE(std::to_string(rate) + (c.speaker_cone ? " Hz, the PC's speaker" : " Hz"));
    RetroFrontEnd& core = start();
    core.set_option("marquee_sample_rate", std::to_string(rate));
    if (c.speaker_cone) core.set_option("marquee_speaker", "PC case speaker cone");
    ASSERT_TRUE(core.load(demo_show)) << core.log();
    EXPECT_EQ(core.av_info().sample_rate, rate);
    core.run(static_cast<int>(frame_at(10)) + 1);
    // A longer run, so that the last samples of the 10 s are settled in both.
    const auto wav = dir / "sound.wav";
    const auto result =
        run_marquee("wav " + demo_show + " --max-seconds 11 --rate " + std::to_string(rate) +
                    (c.speaker_cone ? " --speaker-cone" : "") + " -o " + wav.string() + " --force");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::vector<std::int16_t> expected = read_wav(wav);
    const std::size_t ten_seconds = SpeakerSynth::samples_before(10 * second_cu, rate);
    ASSERT_GE(core.sound().size(), ten_seconds);
    ASSERT_GE(expected.size(), ten_seconds);
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](std::int16_t v) {
      return v != 0;
    })) << "the demo's tune plays in its first seconds";
    std::size_t first_difference = ten_seconds;
    for (std::size_t i = 0; i < ten_seconds && first_difference == ten_seconds; ++i) {
      if (core.sound()[i] != expected[i]) first_difference = i;
    }
    EXPECT_EQ(first_difference, ten_seconds)
        << "the sound differs from sample " << first_difference;
    EXPECT_TRUE(core.channels_equal());
    // Each run hands over the sound of its own frame, held back by the synthesiser's kernel.
    EXPECT_EQ(core.sound().size(),
              SpeakerSynth::samples_before(retrace_start_cu(frame_at(10) + 1), rate) -
                  SpeakerSynth::kernel_half_width);
  }
}

// What the host's keys and buttons do: a keystroke that DOS buffers ends the show (its exit
// effect, then the text screen and the shutdown); the others do nothing.
TEST_F(LibretroCore, KeysThatDosBuffersEndTheShowAndTheCoreAsksToShutDown) {
  struct Event {
    bool down;
    unsigned keycode;  // RETROK_UNKNOWN: a RetroPad button instead
    std::uint16_t modifiers = 0;
    unsigned button = 0;
  };
  const auto tap = [](unsigned keycode, std::uint16_t modifiers = 0) {
    return std::vector<Event>{{true, keycode, modifiers}, {false, keycode, modifiers}};
  };
  struct Case {
    const char* what;
    std::vector<Event> events;
    bool ends;
  };
  const Case cases[] = {
      {"the space bar", tap(RETROK_SPACE), true},
      {"a letter, reported shifted", tap('A', RETROKMOD_SHIFT), true},
      {"a tilde, reported shifted", tap('~', RETROKMOD_SHIFT), true},
      {"a quote", tap('\''), true},
      {"Esc", tap(RETROK_ESCAPE), true},
      {"an arrow", tap(RETROK_LEFT), true},
      {"F12", tap(RETROK_F12), true},
      {"the keypad's Enter", tap(RETROK_KP_ENTER), true},
      {"Ctrl+Pause (Break)", tap(RETROK_PAUSE, RETROKMOD_CTRL), true},
      {"Break", tap(RETROK_BREAK, RETROKMOD_CTRL), true},
      {"Alt with 6 and 5 on the keypad (the BIOS's A)",
       {{true, RETROK_LALT, RETROKMOD_ALT},
        {true, RETROK_KP0 + 6, RETROKMOD_ALT},
        {false, RETROK_KP0 + 6, RETROKMOD_ALT},
        {true, RETROK_KP0 + 5, RETROKMOD_ALT},
        {false, RETROK_KP0 + 5, RETROKMOD_ALT},
        {false, RETROK_LALT, 0}},
       true},
      {"RetroPad B", {{true, RETROK_UNKNOWN, 0, RETRO_DEVICE_ID_JOYPAD_B}}, true},
      {"RetroPad Start", {{true, RETROK_UNKNOWN, 0, RETRO_DEVICE_ID_JOYPAD_START}}, true},
      {"RetroPad R3", {{true, RETROK_UNKNOWN, 0, RETRO_DEVICE_ID_JOYPAD_R3}}, true},
      {"Shift", tap(RETROK_LSHIFT), false},
      {"Caps Lock", tap(RETROK_CAPSLOCK), false},
      {"Alt alone", tap(RETROK_LALT, RETROKMOD_ALT), false},
      {"Alt+Enter, the front end's", tap(RETROK_RETURN, RETROKMOD_ALT), false},
      {"Print Screen", tap(RETROK_PRINT), false},
      {"F13, which the PC keyboard did not have", tap(RETROK_F13), false},
  };
  const std::uint64_t key_frame = frame_at(4);
  const int after = static_cast<int>(frame_at(8));  // the demo's exit effect takes 1 s
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RetroFrontEnd& core = start();
    ASSERT_TRUE(core.load(demo_show));
    core.run(static_cast<int>(key_frame));
    for (const Event& e : c.events) {
      if (e.keycode != RETROK_UNKNOWN) {
        core.key(e.down, e.keycode, e.modifiers);
      } else {
        core.hold_button(e.button, true);
        core.run(3);  // held: one keystroke, not one per frame
        core.hold_button(e.button, false);
      }
    }
    for (int i = 0; i < after && !core.shutdown_requested(); ++i) core.run();
    EXPECT_EQ(core.shutdown_requested(), c.ends);
    // The DOS screen after the show, as `marquee frames` shows the run's last frame.
    EXPECT_EQ(core.picture().width, c.ends ? 720 : 320);
  }
}

// Pause holds the PC, as its BIOS does: the picture stands and the sound is silent until the
// next keystroke, which goes on with the show and is not buffered; the next one ends it.
TEST_F(LibretroCore, PauseHoldsTheShowUntilTheNextKey) {
  RetroFrontEnd& core = start();
  ASSERT_TRUE(core.load(demo_show));
  run_to_frame(frame_at(4));
  core.tap_key(RETROK_PAUSE);
  run_to_frame(frame_at(4) + 1);  // the pause begins before this frame is run
  const RgbImage held = core.picture();
  const std::size_t sound_at_pause = core.sound().size();
  const int duped = core.frames_duped();
  run_to_frame(frame_at(6));
  EXPECT_TRUE(same_picture(core.picture(), held));
  EXPECT_EQ(core.frames_duped() - duped, static_cast<int>(frame_at(6) - frame_at(4) - 1));
  ASSERT_GT(core.sound().size(), sound_at_pause) << "the silence keeps the front end's pace";
  EXPECT_TRUE(std::all_of(core.sound().begin() + static_cast<std::ptrdiff_t>(sound_at_pause),
                          core.sound().end(), [](std::int16_t v) { return v == 0; }));
  core.tap_key(RETROK_SPACE);  // resumes the show
  run_to_frame(frame_at(10));
  EXPECT_FALSE(core.shutdown_requested());
  EXPECT_FALSE(same_picture(core.picture(), held));
  // The show goes on from where it stood: the runs from the pause to the key ran no frame.
  const std::uint64_t paused_runs = frame_at(6) - frame_at(4);
  const std::vector<RgbImage> expected =
      marquee_frames(dir, demo_show, {frame_at(10) - paused_runs});
  EXPECT_TRUE(same_picture(core.picture(), expected[0]));
  core.tap_key(RETROK_SPACE);
  run_to_frame(frame_at(14));
  EXPECT_TRUE(core.shutdown_requested());
}

// The keycodes as the keys they stand for, which the session's key rule then judges: every
// printable character is on a key that makes a keystroke, whether the front end reports it
// shifted or not.
TEST(LibretroKeys, KeycodesAreTheKeysTheyStandFor) {
  for (unsigned c = '!'; c <= '~'; ++c) {
    EXPECT_TRUE(DosKeyboard::makes_keystroke(usage_of_retro_key(c))) << "'" << char(c) << "'";
  }
  struct Case {
    unsigned keycode;
    KeyUsage key;
  };
  const Case cases[] = {
      {'a', key_usage::a},
      {'Z', key_usage::z},
      {'0', key_usage::digit_0},
      {')', key_usage::digit_0},
      {'@', key_usage::digit_1 + 1},
      {'~', key_usage::backquote},
      {'"', key_usage::quote},
      {'?', key_usage::slash},
      {RETROK_SPACE, key_usage::space},
      {RETROK_KP0, key_usage::keypad_0},
      {RETROK_KP0 + 1, key_usage::keypad_1},
      {RETROK_KP9, key_usage::keypad_1 + 8},
      {RETROK_F1, key_usage::f1},
      {RETROK_F12, key_usage::f12},
      {RETROK_DELETE, key_usage::delete_forward},
      {RETROK_RIGHT, key_usage::arrow_right},
      {RETROK_UP, key_usage::arrow_up},
      {RETROK_KP_MINUS, key_usage::keypad_subtract},
      {RETROK_BREAK, key_usage::pause},
      {RETROK_RSHIFT, key_usage::right_shift},
      {RETROK_MODE, key_usage::right_alt},
      {RETROK_F13, key_usage::none},
      {RETROK_EURO, key_usage::none},
      {RETROK_UNKNOWN, key_usage::none},
  };
  for (const Case& c : cases) EXPECT_EQ(usage_of_retro_key(c.keycode), c.key) << c.keycode;
}

TEST_F(LibretroCore, ASaveStateLoadedLaterShowsTheFrameThatFollowedIt) {
  RetroFrontEnd& front_end = start();
  ASSERT_TRUE(front_end.load(demo_show)) << front_end.log();
  const std::uint64_t saved_at = frame_at(20);
  const std::vector<RgbImage> expected = marquee_frames(dir, demo_show, {saved_at + 1});
  run_to_frame(saved_at);
  const std::vector<std::uint8_t> state = front_end.save_state();
  ASSERT_FALSE(state.empty());
  EXPECT_EQ(state.size(), 288u);
  run_to_frame(frame_at(60));
  ASSERT_TRUE(front_end.load_state(state)) << front_end.log();
  const std::size_t sound_before = front_end.sound().size();
  front_end.run();
  EXPECT_TRUE(same_picture(front_end.picture(), expected[0]));
  // The sound goes on from the frame of the state too: the samples of exactly one frame.
  EXPECT_EQ(front_end.sound().size() - sound_before,
            SpeakerSynth::samples_before(retrace_start_cu(saved_at + 1), 48'000) -
                SpeakerSynth::samples_before(retrace_start_cu(saved_at), 48'000));
}

// The keys pressed are part of the state: a state saved in the exit effect replays the key.
TEST_F(LibretroCore, ASaveStateHoldsTheKeysPressed) {
  RetroFrontEnd& front_end = start();
  ASSERT_TRUE(front_end.load(demo_show)) << front_end.log();
  run_to_frame(frame_at(5));
  front_end.tap_key(RETROK_RETURN);
  run_to_frame(frame_at(5.3));
  const std::vector<std::uint8_t> state = front_end.save_state();
  run_to_frame(frame_at(5.4));
  const RgbImage next_after_save = front_end.picture();
  for (int i = 0; i < 1000 && !front_end.shutdown_requested(); ++i) front_end.run();
  ASSERT_TRUE(front_end.shutdown_requested());
  ASSERT_TRUE(front_end.load_state(state)) << front_end.log();
  front_end.run(static_cast<int>(frame_at(5.4) - frame_at(5.3)));
  EXPECT_TRUE(same_picture(front_end.picture(), next_after_save));
}

TEST_F(LibretroCore, RefusesStatesOfAnotherShowOrDamaged) {
  RetroFrontEnd& front_end = start();
  ASSERT_TRUE(front_end.load(demo_show));
  front_end.run(10);
  std::vector<std::uint8_t> state = front_end.save_state();
  // Another exit effect makes another run: the show starts again, and the state is not its.
  front_end.set_option("marquee_exit_effect", "wipe_instant");
  front_end.run();
  EXPECT_FALSE(front_end.load_state(state));
  EXPECT_NE(front_end.log().find("the save state is of another show"), std::string::npos)
      << front_end.log();
  front_end.set_option("marquee_exit_effect", "the show's own");
  front_end.run();
  // Fields of the state overwritten: `size` bytes at `offset`, little-endian. The frame count
  // is at 16, the key count at 24, the key times from 32 on.
  struct Write {
    std::size_t offset, size;
    std::uint64_t value;
  };
  struct Damage {
    const char* what;
    std::vector<Write> writes;
  };
  const Damage damages[] = {
      {"the magic", {{0, 1, 'X'}}},
      {"a later version", {{4, 4, 2}}},
      {"more keys than a run takes", {{24, 4, 33}}},
      {"keys out of order", {{24, 4, 2}, {32, 8, 5 * frame_cu}, {40, 8, 3 * frame_cu}}},
      {"a key after the state's frame", {{24, 4, 1}, {32, 8, 20 * frame_cu}}},
      // Loading replays the run from power-on: years would take days, a day half a minute.
      {"a frame count of years", {{16, 8, 70ull * 3600 * 24 * 365 * 20}}},
      {"a day and a frame", {{16, 8, frame_index(24 * 3600 * second_cu) + 1}}},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<std::uint8_t> damaged = state;
    for (const Write& w : d.writes) {
      for (std::size_t i = 0; i < w.size; ++i)
        damaged[w.offset + i] = static_cast<std::uint8_t>(w.value >> (8 * i));
    }
    EXPECT_FALSE(front_end.load_state(damaged));
  }
  EXPECT_FALSE(front_end.load_state(std::vector<std::uint8_t>(state.begin(), state.begin() + 20)));
  EXPECT_TRUE(front_end.load_state(state)) << "the show still runs from its own state";
}

TEST_F(LibretroCore, RefusesAFileThatIsNotAShowWithTheCommandLinesMessage) {
  RetroFrontEnd& front_end = start();
  const std::vector<std::uint8_t> hello = {'h', 'e', 'l', 'l', 'o', '\n'};
  EXPECT_FALSE(front_end.load_bytes(hello, "/shows/hello.exe"));
  EXPECT_NE(front_end.log().find("marquee core: /shows/hello.exe: not a show: 6 bytes; a show is"),
            std::string::npos)
      << front_end.log();
}

// What `marquee play` takes: a block, a block image (the block with the 10 bytes before its
// first field) and a DOS executable that carries the image at its origin; as bytes, and by
// path alone, as a front end gives a core that needs the full path.
TEST_F(LibretroCore, PlaysEachFormOfShowFile) {
  std::ifstream in(demo_show, std::ios::binary);
  const std::vector<std::uint8_t> block{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  ASSERT_EQ(block.size(), ShowBlock::block_size);
  std::vector<std::uint8_t> image(ShowBlock::image_size, 0);
  std::copy(block.begin(), block.end(), image.begin() + ShowBlock::first_field);
  std::vector<std::uint8_t> executable(exe_block_origin + ShowBlock::image_size, 0);
  executable[0] = 'M';
  executable[1] = 'Z';
  std::copy(image.begin(), image.end(), executable.begin() + exe_block_origin);
  const std::vector<RgbImage> expected = marquee_frames(dir, demo_show, {frame_at(3)});
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& bytes;
    bool by_path;
  };
  for (const Case& c : {Case{"show.blk", block, false}, Case{"show.bin", image, false},
                        Case{"SHOW.EXE", executable, false}, Case{"SHOW.EXE", executable, true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.by_path ? " by path" : ""));
    RetroFrontEnd& front_end = start();
    dir.write(c.name, c.bytes);
    ASSERT_TRUE(c.by_path ? front_end.load_path(dir / c.name)
                          : front_end.load_bytes(c.bytes, (dir / c.name).string()))
        << front_end.log();
    run_to_frame(frame_at(3));
    EXPECT_TRUE(same_picture(front_end.picture(), expected[0]));
  }
}

TEST_F(LibretroCore, WithNoContentPlaysTheBuiltInShow) {
  RetroFrontEnd& front_end = start();
  ASSERT_TRUE(front_end.load_nothing()) << front_end.log();
  const std::vector<RgbImage> expected = marquee_frames(dir, "", {frame_at(6)});
  run_to_frame(frame_at(6));
  EXPECT_TRUE(same_picture(front_end.picture(), expected[0]));
}

// The front end's Restart: the show from power-on, with none of the keys of the run before.
TEST_F(LibretroCore, ResetStartsTheShowAgainFromPowerOn) {
  RetroFrontEnd& front_end = start();
  ASSERT_TRUE(front_end.load(demo_show));
  front_end.run(static_cast<int>(frame_at(4)));
  front_end.tap_key(RETROK_SPACE);
  front_end.run(10);
  front_end.reset();
  const std::vector<RgbImage> expected = marquee_frames(dir, demo_show, {frame_at(3)});
  run_to_frame(frame_at(3));
  EXPECT_TRUE(same_picture(front_end.picture(), expected[0]));
  front_end.run(static_cast<int>(frame_at(6)));
  EXPECT_FALSE(front_end.shutdown_requested());
}

// The effect options are `--set` overrides; the keys can be switched off for a kiosk, and the
// show can start again when it has ended.
TEST_F(LibretroCore, CoreOptions) {
  {
    SCOPED_TRACE("an exit effect of the core's options");
    RetroFrontEnd& core = start();
    core.set_option("marquee_exit_effect", "wipe_columns_to_centre");
    ASSERT_TRUE(core.load(demo_show));
    const std::uint64_t key_frame = frame_at(4), wiping = frame_at(4.4);
    const std::vector<RgbImage> expected = marquee_frames(
        dir, demo_show, {wiping}, "--set exit_effect=7 --key-at " + time_of_frame(key_frame, 0.02));
    core.run(static_cast<int>(key_frame));
    // The key goes in at the first wait after retrace key_frame has begun; the show reads it
    // in that frame, as it reads a key of --key-at just after that retrace.
    core.tap_key(RETROK_SPACE);
    core.run(static_cast<int>(wiping - key_frame));
    EXPECT_TRUE(same_picture(core.picture(), expected[0]));
  }
  // After a key and a button: the show goes on, in mode 13h throughout (a kiosk), or it ends
  // on the DOS screen and starts again, in mode 13h a few seconds later; neither closes.
  struct Case {
    const char* what;
    const char* option;
    const char* value;
    bool ends_and_starts_again;
  };
  for (const Case& c : {Case{"keys ignored", "marquee_keys", "are ignored (kiosk)", false},
                        Case{"start again at the end", "marquee_at_end", "start it again", true}}) {
    SCOPED_TRACE(c.what);
    RetroFrontEnd& core = start();
    core.set_option(c.option, c.value);
    ASSERT_TRUE(core.load(demo_show));
    core.run(static_cast<int>(frame_at(2)));
    core.tap_key(RETROK_SPACE);
    core.hold_button(RETRO_DEVICE_ID_JOYPAD_A, true);
    bool dos_screen = false;
    for (std::uint64_t k = 0; k < frame_at(6); ++k) {
      core.run();
      dos_screen = dos_screen || core.picture().width == 720;
    }
    EXPECT_EQ(dos_screen, c.ends_and_starts_again);
    EXPECT_FALSE(core.shutdown_requested());
    EXPECT_EQ(core.picture().width, 320);
  }
}

}  // namespace
}  // namespace marquee
