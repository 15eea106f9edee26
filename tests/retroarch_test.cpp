// The libretro core in RetroArch itself, on an X server of the test's own: after N frames
// RetroArch's screenshot shows what `marquee frames` writes for frame N, and a key typed into
// its window ends the show, whose core asks RetroArch to close. RetroArch runs with a
// configuration and a home folder of the test's own, without sound, and scales the picture to
// its window; the check samples the centre of each of the display's pixels. Skipped where
// RetroArch, Xvfb or xdotool is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/png_file.hpp"
#include "machine/clock.hpp"
#include "support/child_process.hpp"
#include "support/command.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Child;
using testing::find_program;
using testing::read_text;

const std::string demo_show = MARQUEE_DEMO_DIR "/demo.blk";

// A core built with AddressSanitizer loads only into a program that has its runtime, which
// RetroArch has not.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// RetroArch's settings for the test: every folder inside `home`, no sound, no joypads, no
// on-screen messages over the picture, a screenshot of what the window shows, unfiltered.
void write_configuration(const fs::path& home, const std::string& more = "") {
  fs::create_directories(home / "screenshots");
  fs::create_directories(home / "states");
  fs::create_directories(home / "saves");
  fs::create_directories(home / "system");
  std::ofstream cfg(home / "retroarch.cfg");
  const auto folder = [&](const char* key, const char* name) {
    cfg << key << " = \"" << (home / name).string() << "\"\n";
  };
  folder("screenshot_directory", "screenshots");
  folder("savestate_directory", "states");
  folder("savefile_directory", "saves");
  folder("system_directory", "system");
  folder("libretro_info_path", "info");
  folder("playlist_directory", "playlists");
  folder("log_dir", "logs");
  cfg << "audio_enable = \"false\"\n"
         "audio_driver = \"null\"\n"
         "midi_driver = \"null\"\n"
         "input_driver = \"x\"\n"
         "input_joypad_driver = \"null\"\n"
         "video_driver = \"gl\"\n"
         "video_vsync = \"false\"\n"
         "video_smooth = \"false\"\n"
         "video_shader_enable = \"false\"\n"
         "video_gpu_screenshot = \"true\"\n"
         "video_font_enable = \"false\"\n"
         "menu_enable_widgets = \"false\"\n"
         "pause_nonactive = \"false\"\n"
         "config_save_on_exit = \"false\"\n"
         "history_list_enable = \"false\"\n"
      << more;
}

class RetroArch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_program("retroarch") || !find_program("Xvfb") || !find_program("xdotool") ||
        sanitized)
      return;
    server_ = testing::start_x_server(folder_.path() / "xvfb.log", display_).release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!find_program("retroarch") || !find_program("Xvfb") || !find_program("xdotool"))
      GTEST_SKIP() << "RetroArch, Xvfb or xdotool is not installed";
    if (sanitized) GTEST_SKIP() << "RetroArch cannot load a core built with AddressSanitizer";
    ASSERT_FALSE(display_.empty()) << read_text(folder_.path() / "xvfb.log");
  }

  static inline testing::TempFolder folder_{"retroarch"};
  static inline Child* server_ = nullptr;
  static inline std::string display_;
};

TEST_F(RetroArch, ScreenshotAfterNFramesIsWhatMarqueeFramesShowsAtFrameN) {
  struct Case {
    const char* what;
    std::uint64_t frames;
    std::string core_option;  // a line of the core's options file, or nothing
    std::string overrides;    // the same for `marquee frames`
  };
  const Case cases[] = {
      {"the DOS screen, standing still (duped frames)", 20, "", ""},
      {"the show's picture and its scrolling text", 300, "", ""},
      {"an opening effect of the core's options", 40,
       "marquee_opening_effect = \"fade_text_to_black\"", "--set opening_effect=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = folder_.path() / ("home-" + std::to_string(c.frames));
    fs::remove_all(home);
    write_configuration(home);
    // RetroArch keeps each core's options in CONFIG/retroarch/config/CORE/CORE.opt.
    const fs::path options = home / "retroarch" / "config" / "marquee";
    fs::create_directories(options);
    std::ofstream(options / "marquee.opt") << c.core_option << "\n";

    const fs::path shot = home / "shot.png", log = home / "retroarch.log";
    Child retroarch(
        {find_program("retroarch")->string(), "--config", (home / "retroarch.cfg").string(), "-L",
         MARQUEE_LIBRETRO_CORE, demo_show, "--max-frames=" + std::to_string(c.frames),
         "--max-frames-ss", "--max-frames-ss-path=" + shot.string(), "--verbose"},
        {"DISPLAY=" + display_, "HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(),
         "XDG_RUNTIME_DIR=" + home.string(), "ASAN_OPTIONS=detect_leaks=0"},
        log);
    ASSERT_TRUE(retroarch.started());
    EXPECT_EQ(retroarch.wait(60s), std::optional<int>(0)) << read_text(log);
    ASSERT_TRUE(fs::exists(shot)) << read_text(log);

    // The middle of frame N, for `--at`.
    char at[32];
    std::snprintf(at, sizeof at, "%.6f",
                  (static_cast<double>(c.frames) + 0.5) * static_cast<double>(frame_cu) /
                      static_cast<double>(second_cu));
    const fs::path frames = home / "frames";
    const auto result = testing::run_marquee("frames " + demo_show + " --at " + at + " " +
                                             c.overrides + " -o " + frames.string());
    ASSERT_EQ(result.exit_code, 0) << result.output;
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(c.frames));
    const RgbImage expected = read_png(frames / name);
    const RgbImage screenshot = read_png(shot);
    ASSERT_GE(screenshot.width, expected.width);
    ASSERT_GE(screenshot.height, expected.height);
    testing::expect_shows(screenshot.rgb.data(), screenshot.width, screenshot.height, expected,
                          c.what);
  }
}

// A key of the keyboard reaches the core through its keyboard callback; Enter is RetroArch's
// RetroPad Start as well (Space, say, would be RetroArch's own fast forward). Either ends the
// show, and RetroArch, told not to fall back to its menu, quits when the core asks it to close.
TEST_F(RetroArch, AKeyEndsTheShowAndRetroArchCloses) {
  for (const char* key : {"1", "Return"}) {
    SCOPED_TRACE(key);
    const fs::path home = folder_.path() / (std::string("home-key-") + key);
    fs::remove_all(home);
    write_configuration(home, "load_dummy_on_core_shutdown = \"false\"\n");
    const fs::path log = home / "retroarch.log";
    Child retroarch(
        {find_program("retroarch")->string(), "--config", (home / "retroarch.cfg").string(), "-L",
         MARQUEE_LIBRETRO_CORE, demo_show, "--verbose"},
        {"DISPLAY=" + display_, "HOME=" + home.string(), "XDG_CONFIG_HOME=" + home.string(),
         "XDG_RUNTIME_DIR=" + home.string(), "ASAN_OPTIONS=detect_leaks=0"},
        log);
    ASSERT_TRUE(retroarch.started());
    // A key typed while the window is still coming up may be lost: type it again until
    // RetroArch has gone (the keys after the first wait in the BIOS buffer, unread).
    std::optional<int> code;
    for (int attempt = 0; attempt < 15 && !code; ++attempt) {
      Child typing({find_program("xdotool")->string(), "search", "--sync", "--name", "RetroArch",
                    "windowfocus", "--sync", "key", key},
                   {"DISPLAY=" + display_}, home / "xdotool.log");
      typing.wait(20s);
      code = retroarch.wait(2s);
    }
    EXPECT_EQ(code, std::optional<int>(0)) << read_text(log);
    EXPECT_NE(read_text(log).find("SHUTDOWN"), std::string::npos) << read_text(log);
  }
}

}  // namespace
}  // namespace marquee
