// `marquee play` end to end, in a real window on a virtual X server (Xvfb), with SDL's disk
// audio driver standing in for a sound device. Skipped where Xvfb or xdotool is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/run_options.hpp"
#include "authoring/show_folder.hpp"
#include "formats/png_file.hpp"
#include "kit/display_image.hpp"
#include "kit/headless_run.hpp"
#include "machine/machine.hpp"
#include "show/show_block.hpp"
#include "showfiles/builtin_show.hpp"
#include "support/child_process.hpp"
#include "support/golden.hpp"
#include "support/window_follower.hpp"
#include "window/dos_screen.hpp"
#include "window/overlay.hpp"
#include "window/presenter.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

// Last: Xlib's macros (Bool, None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

// SDL's X11 video opens a D-Bus connection whose buffers libdbus keeps until the process ends;
// the leak checker of the sanitizer builds is told so (the function is theirs to call).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace marquee {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::Child;
using testing::expect_shows;
using testing::find_program;
using testing::read_text;
using testing::start_x_server;

// A small show: a picture of 64 steady colours with a strip in the cycling range of the
// reference block (so the picture changes every 6 frames), the instant wipe both ways, and one
// long note.
ShowBlock test_show() {
  ShowBlock block = make_reference_block();
  auto palette = block.picture_palette();
  for (int i = 0; i < 256; ++i) {
    palette[3 * i + 0] = static_cast<std::uint8_t>(i % 64);
    palette[3 * i + 1] = static_cast<std::uint8_t>((i * 5) % 64);
    palette[3 * i + 2] = static_cast<std::uint8_t>(63 - i % 64);
  }
  auto pixels = block.picture_pixels();
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      const bool strip = y >= 20 && y < 40;
      pixels[y * 320 + x] =
          static_cast<std::uint8_t>(strip ? 64 + (x / 20) % 16 : (x / 5 + y / 25) % 64);
    }
  }
  block.entrance_effect() = 0;
  block.exit_effect() = 0;
  auto song = block.song();
  song[20] = 1;  // one note
  auto* note = &song[song_header_bytes];
  note[0] = 4;             // octave
  note[1] = (9 + 1) << 4;  // A, held
  note[2] = 0x00;
  note[3] = 0x60;  // a long one
  block.music_on() = 1;
  return block;
}

struct Grab {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

// The rows of a grab from `top` down.
std::vector<std::uint8_t> rows_from(const Grab& g, int top) {
  return {g.rgb.begin() + 3 * static_cast<std::ptrdiff_t>(top) * g.width, g.rgb.end()};
}

class PlayWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_program("Xvfb") || !find_program("xdotool")) return;
    dir_ = fs::temp_directory_path() / ("marquee-play-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    server_ = start_x_server(dir_ / "xvfb.log", display_).release();
    if (display_.empty()) return;
    x_ = XOpenDisplay(display_.c_str());
    // A window listed by XQueryTree may be gone by the time it is asked about (SDL opens and
    // closes windows of its own while it starts); Xlib's default handler would end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    show_file_ = dir_ / "test-show.bin";
    const ShowBlock block = test_show();
    std::ofstream(show_file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(block.image().data()),
               static_cast<std::streamsize>(block.image().size()));
  }
  static void TearDownTestSuite() {
    if (x_) XCloseDisplay(x_);
    delete server_;
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (!find_program("Xvfb") || !find_program("xdotool"))
      GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ASSERT_NE(x_, nullptr) << "Xvfb did not start: " << read_text(dir_ / "xvfb.log");
  }

  std::vector<std::string> environment(const std::string& audio_file) const {
    return {"DISPLAY=" + display_, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=disk",
            "SDL_DISKAUDIOFILE=" + audio_file, "ASAN_OPTIONS=detect_leaks=0"};
  }

  // The top-level window whose name starts with "marquee".
  static Window find_window(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      Window root, parent, *children = nullptr;
      unsigned count = 0;
      XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count);
      Window found = 0;
      for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes;
        if (XFetchName(x_, children[i], &name) && name) {
          if (std::strncmp(name, "marquee", 7) == 0 &&
              XGetWindowAttributes(x_, children[i], &attributes) &&
              attributes.map_state == IsViewable) {
            found = children[i];
          }
          XFree(name);
        }
      }
      if (children) XFree(children);
      if (found) return found;
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  // What the X server shows in the window (asked on `display`).
  static Grab grab(Window window, Display* display = x_) {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    Grab out{attributes.width, attributes.height, {}};
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.rgb.push_back(static_cast<std::uint8_t>((p & image->red_mask) >> 16));
        out.rgb.push_back(static_cast<std::uint8_t>((p & image->green_mask) >> 8));
        out.rgb.push_back(static_cast<std::uint8_t>(p & image->blue_mask));
      }
    }
    XDestroyImage(image);
    return out;
  }

  // Runs xdotool with these arguments on the test's display; its exit code.
  std::optional<int> xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), find_program("xdotool")->string());
    Child tool(arguments, {"DISPLAY=" + display_}, dir_ / "xdotool.log");
    const std::optional<int> code = tool.wait(10s);
    EXPECT_EQ(code, std::optional<int>(0)) << read_text(dir_ / "xdotool.log");
    return code;
  }
  void press(Window window, const std::string& key) const {
    xdotool({"windowfocus", "--sync", std::to_string(window), "key", key});
  }

  // What the window shows once it shows something: the first grab that is not all black.
  static Grab first_picture(Window window) {
    Grab shot;
    for (int i = 0; i < 200; ++i) {
      shot = grab(window);
      if (std::any_of(shot.rgb.begin(), shot.rgb.end(), [](std::uint8_t v) { return v != 0; })) {
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return shot;
  }

  static void close_window(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window, False, NoEventMask, &event);
    XFlush(x_);
  }

  static inline Child* server_ = nullptr;
  static inline std::string display_;
  static inline Display* x_ = nullptr;
  static inline fs::path dir_, show_file_;
};

// The display of a headless run of the test show at the retrace of `seconds`.
RgbImage headless_frame(const ShowBlock& block, double seconds,
                        const std::optional<TextScreenCells>& screen = std::nullopt) {
  struct Snapshot : MachineObserver {
    std::uint64_t frame;
    RgbImage image;
    bool wants_retrace_starts() const override { return true; }
    void on_retrace_start(std::uint64_t k, const Machine& pc) override {
      if (k == frame) render_display(pc.display(), image);
    }
  } snapshot;
  snapshot.frame = frame_index(static_cast<Clock>(seconds * static_cast<double>(second_cu)));
  if (screen) {
    Machine pc;  // the screen a run with --dos-screen starts on, before its first step
    pc.load_text_screen(*screen);
    render_display(pc.display(), snapshot.image);
    return snapshot.image;
  }
  run_headless(block, {{}, (snapshot.frame + 1) * frame_cu}, &snapshot);
  return snapshot.image;
}

std::vector<std::int16_t> samples_of(const fs::path& raw) {
  const std::string bytes = read_text(raw);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool wait_for_text(const fs::path& file, const std::string& part, std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (count_of(read_text(file), part) >= count) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The clock time of the trace's first key read.
Clock first_key_read(const std::string& trace) {
  const std::string mark = "{\"ev\":\"key\",\"t\":";
  const std::size_t at = trace.find(mark);
  return at == std::string::npos ? never_cu : std::stoull(trace.substr(at + mark.size()));
}

// The trace a headless run makes with one key: a key that is there from the moment the show
// read it gives the run of a key pressed earlier, since nothing looked for one in between.
std::string headless_trace_with_key(Clock key) {
  return testing::trace_of(test_show(), {{key}, never_cu});
}

TEST_F(PlayWindow, ShowsTheRunAndEndsWithTheExitSequenceOnAKey) {
  const fs::path shot = dir_ / "shot.png", trace = dir_ / "key.jsonl", audio = dir_ / "key.raw";
  const fs::path log = dir_ / "key.log";
  Child play({MARQUEE_BINARY, "play", show_file_.string(), "--scale", "5", "--renderer", "software",
              "--screenshot-at", "1.5", shot.string(), "--trace", trace.string()},
             environment(audio.string()), log);
  ASSERT_TRUE(play.started());
  const Window window = find_window(10s);
  ASSERT_NE(window, 0u) << read_text(log);
  for (int i = 0; i < 500 && !fs::exists(shot); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(shot)) << read_text(log);

  // What the window presented at 1.5 s is the display of a headless run at 1.5 s.
  const RgbImage presented = read_png(shot);
  const RgbImage expected = headless_frame(test_show(), 1.5);
  EXPECT_EQ(presented.width, 1600);
  expect_shows(presented.rgb.data(), presented.width, presented.height, expected, "screenshot");

  press(window, "space");
  EXPECT_EQ(play.wait(10s), std::optional<int>(0)) << read_text(log);
  EXPECT_NE(read_text(log).find("the show ended"), std::string::npos) << read_text(log);

  // One key consumed, then the exit sequence ran to the end: the speaker off, text mode, exit 0.
  const std::string events = read_text(trace);
  const std::size_t key_at = events.find("{\"ev\":\"key\"");
  ASSERT_NE(key_at, std::string::npos);
  EXPECT_EQ(events.find("{\"ev\":\"key\"", key_at + 1), std::string::npos);
  const std::size_t text_mode = events.find("{\"ev\":\"mode\"", key_at);
  ASSERT_NE(text_mode, std::string::npos);
  EXPECT_NE(events.find("\"mode\":3}", text_mode), std::string::npos);
  EXPECT_TRUE(events.ends_with(",\"code\":0}\n")) << events.substr(events.size() - 200);
  EXPECT_EQ(events, headless_trace_with_key(first_key_read(events)));

  // The note sounded; the sound starts and ends in silence.
  const std::vector<std::int16_t> sound = samples_of(audio);
  ASSERT_GT(sound.size(), 32'000u);
  EXPECT_TRUE(
      std::any_of(sound.begin(), sound.end(), [](std::int16_t s) { return std::abs(s) > 8000; }));
  EXPECT_EQ(sound.front(), 0);
  EXPECT_EQ(sound.back(), 0);
}

// The X server going away in the middle of a show (on a server of its own, so that the other
// tests keep theirs) ends the run at once with one message of marquee's that names the
// display, exit code 1, and the trace kept as far as it went.
TEST_F(PlayWindow, TheXServerGoingAwayEndsTheRunWithAMessage) {
  std::string display;
  std::unique_ptr<Child> server = start_x_server(dir_ / "lost-xvfb.log", display);
  ASSERT_FALSE(display.empty()) << read_text(dir_ / "lost-xvfb.log");
  const fs::path shot = dir_ / "lost.png", log = dir_ / "lost.log";
  std::vector<std::string> env = environment((dir_ / "lost.raw").string());
  env.front() = "DISPLAY=" + display;
  const fs::path trace = dir_ / "lost.jsonl";
  Child play({MARQUEE_BINARY, "play", show_file_.string(), "--screenshot-at", "0.5", shot.string(),
              "--trace", trace.string()},
             env, log);
  ASSERT_TRUE(play.started());
  for (int i = 0; i < 500 && !fs::exists(shot); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(shot)) << "the show did not start: " << read_text(log);

  server.reset();  // SIGKILL: the connection breaks without a word from the server
  const std::optional<int> code = play.wait(10s);
  ASSERT_TRUE(code.has_value()) << "still playing 10 s after the X server went away";
  EXPECT_EQ(*code, 1) << read_text(log);
  // In marquee's words alone, and the trace kept as far as the run went.
  // (SDL's disk sound driver of the test says its lines first.)
  const std::string said = read_text(log);
  EXPECT_TRUE(said.ends_with("\nmarquee play: the display went away (the X server of " + display +
                             " closed)\n"))
      << said;
  EXPECT_EQ(said.find("XIO"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(dir_ / "lost.jsonl.partial"));
  EXPECT_NE(read_text(trace).find("\"ev\":"), std::string::npos);
}

TEST_F(PlayWindow, StartsOnTheDosScreenAndClosingTheWindowEndsTheRun) {
  const fs::path shot = dir_ / "dos.png", trace = dir_ / "close.jsonl", audio = dir_ / "close.raw";
  const fs::path log = dir_ / "close.log", screen = dir_ / "screen.txt";
  std::ofstream(screen) << "C:\\>type ad.txt\n╔════════╗\n║ marquee ║\n╚════════╝\n";
  // The GPU path (on the CPU here, through Mesa), where the other test takes the software one.
  Child play({MARQUEE_BINARY, "play", show_file_.string(), "--scale", "5", "--renderer", "gpu",
              "--dos-screen", screen.string(), "--screenshot-at", "0", shot.string(), "--trace",
              trace.string()},
             environment(audio.string()), log);
  ASSERT_TRUE(play.started());
  const Window window = find_window(10s);
  ASSERT_NE(window, 0u) << read_text(log);
  for (int i = 0; i < 500 && !fs::exists(shot); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(shot)) << read_text(log);
  const RgbImage dos = read_png(shot);
  const std::string screen_text = read_text(screen);
  const TextScreenCells cells =
      decode_text_screen(std::vector<std::uint8_t>(screen_text.begin(), screen_text.end()));
  expect_shows(dos.rgb.data(), dos.width, dos.height, headless_frame(test_show(), 0, cells),
               "the DOS screen");

  // A second later the picture stands still between two steps of the cycling strip: what the X
  // server has in the window is the show's picture.
  std::this_thread::sleep_for(1s);
  const Grab on_screen = grab(window);
  const RgbImage expected = headless_frame(test_show(), 1);
  std::vector<std::uint8_t> still = on_screen.rgb;
  RgbImage still_expected = expected;
  for (int y = 20; y < 40; ++y) {  // leave out the strip, which may be a step further
    for (int x = 0; x < 320; ++x) {
      std::fill_n(&still_expected.rgb[3 * (static_cast<std::size_t>(y) * 320 + x)], 3, 0);
    }
    for (int sy = y * 6; sy < y * 6 + 6; ++sy) {
      std::fill_n(&still[3 * static_cast<std::size_t>(sy) * 1600], 3 * 1600, 0);
    }
  }
  expect_shows(still.data(), on_screen.width, on_screen.height, still_expected, "the X window");

  // The GPU path lays the controls over the picture too.
  const int bar_top = overlay_layout(on_screen.width, on_screen.height).bar.y;
  for (const char* x : {"700", "710"}) {
    xdotool({"mousemove", "--window", std::to_string(window), x, "500"});
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(rows_from(grab(window), bar_top), rows_from(on_screen, bar_top));

  close_window(window);
  EXPECT_EQ(play.wait(10s), std::optional<int>(0)) << read_text(log);
  EXPECT_NE(read_text(log).find("the window was closed"), std::string::npos) << read_text(log);
  EXPECT_EQ(read_text(trace).find("\"ev\":\"exit\""), std::string::npos);
  // The note was sounding when the window closed and was faded out over 10 ms, not cut off.
  const std::vector<std::int16_t> sound = samples_of(audio);
  ASSERT_GT(sound.size(), 32'000u);
  EXPECT_EQ(sound.back(), 0);
  std::size_t last = sound.size() - 1;
  while (last > 0 && sound[last] == 0) --last;
  ASSERT_GT(last, 2000u);
  const auto loudest = [&](std::size_t from, std::size_t to) {
    int peak = 0;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(int{sound[i]}));
    return peak;
  };
  EXPECT_GT(loudest(last - 2000, last - 400), 8000);  // 32 kHz: before the fade
  EXPECT_LT(loudest(last - 32, last + 1), 3000);      // the last millisecond of the fade
}

// Paused at 20 s: the window holds still on the display of 20 s, Print Screen saves it as
// `marquee frames` does, the step button goes one frame on, Pause keeps it paused, and the key
// that ends a pause is not the show's.
TEST_F(PlayWindow, PausedAtAPointItHoldsStillSavesTheDisplayAndResumesOnAKey) {
  const fs::path folder = dir_ / "paused", frames = dir_ / "paused-frames";
  const fs::path trace = dir_ / "paused.jsonl", audio = dir_ / "paused.raw";
  const fs::path log = dir_ / "paused.log";
  fs::create_directories(folder);
  Child play({MARQUEE_BINARY, "play", show_file_.string(), "--from", "20", "--paused", "--scale",
              "2", "--renderer", "software", "--trace", trace.string()},
             environment(audio.string()), log, folder);
  ASSERT_TRUE(play.started());
  const Window window = find_window(10s);
  ASSERT_NE(window, 0u) << read_text(log);
  const Grab held = first_picture(window);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(grab(window).rgb, held.rgb) << "paused, the window changed";

  press(window, "Print");
  ASSERT_TRUE(wait_for_text(log, "marquee-0001.png", 1)) << read_text(log);
  // 20.01 s is in the frame after.
  Child frames_run(
      {MARQUEE_BINARY, "frames", show_file_.string(), "--at", "20,20.01", "-o", frames.string()},
      {}, dir_ / "paused-frames.log");
  ASSERT_EQ(frames_run.wait(20s), std::optional<int>(0)) << read_text(dir_ / "paused-frames.log");
  const auto written_by_frames = [&](std::uint64_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(k));
    return read_text(frames / name);
  };
  const std::uint64_t first = frame_index(20 * second_cu);
  ASSERT_FALSE(written_by_frames(first).empty());
  EXPECT_EQ(read_text(folder / "marquee-0001.png"), written_by_frames(first));

  // One frame on with the overlay's button, there while paused; the next name.
  const OverlayLayout layout = overlay_layout(640, 480);
  const std::string step_x = std::to_string(layout.bar.x + layout.step.x + layout.step.width / 2);
  const std::string step_y = std::to_string(layout.bar.y + layout.step.y + layout.step.height / 2);
  xdotool({"mousemove", "--window", std::to_string(window), step_x, step_y, "click", "1"});
  press(window, "Print");
  ASSERT_TRUE(wait_for_text(log, "marquee-0002.png", 1)) << read_text(log);
  EXPECT_EQ(read_text(folder / "marquee-0001.png"), written_by_frames(first));
  EXPECT_EQ(read_text(folder / "marquee-0002.png"), written_by_frames(first + 1));
  const Grab stepped = grab(window);

  // Pause while paused: still paused. A key goes on, and the show does not end on it.
  press(window, "Pause");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(grab(window).rgb, stepped.rgb) << "Pause ended the pause";
  press(window, "a");
  std::this_thread::sleep_for(600ms);
  EXPECT_NE(grab(window).rgb, stepped.rgb) << "a key did not end the pause";
  EXPECT_EQ(play.wait(0ms), std::nullopt) << "the key that ended the pause ended the show";

  // Pause stops the show where it is; the next key goes on again.
  press(window, "Pause");
  std::this_thread::sleep_for(300ms);
  const Grab paused_again = grab(window);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(grab(window).rgb, paused_again.rgb) << "Pause did not pause";
  press(window, "b");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(play.wait(0ms), std::nullopt) << read_text(log);

  // Playing, a key ends the show.
  press(window, "space");
  EXPECT_EQ(play.wait(10s), std::optional<int>(0)) << read_text(log);
  EXPECT_NE(read_text(log).find("the show ended"), std::string::npos) << read_text(log);
  // From power-on, one key: the trace of a straight run with that key.
  const std::string events = read_text(trace);
  EXPECT_EQ(count_of(events, "{\"ev\":\"key\""), 1u);
  EXPECT_GT(first_key_read(events), 20 * second_cu + second_cu / 2);  // played on after 20 s
  EXPECT_EQ(events, headless_trace_with_key(first_key_read(events)));
}

// The controls come with the pointer's movement and go 2 s after it; a click or a drag on the
// timeline goes to that time, ahead flat out, or back by a replay from power-on.
TEST_F(PlayWindow, TheOverlayComesWithThePointerAndSeeksWhereTheTimelineIsClickedOrDragged) {
  const fs::path trace = dir_ / "seek.jsonl", audio = dir_ / "seek.raw", log = dir_ / "seek.log";
  // A limit makes the timeline's span 100 s.
  Child play({MARQUEE_BINARY, "play", show_file_.string(), "--scale", "2", "--renderer", "software",
              "--max-seconds", "100", "--trace", trace.string()},
             environment(audio.string()), log);
  ASSERT_TRUE(play.started());
  const Window window = find_window(10s);
  ASSERT_NE(window, 0u) << read_text(log);
  const OverlayLayout layout = overlay_layout(640, 480);
  const int bar_top = layout.bar.y;
  const std::string id = std::to_string(window);
  const auto move_to = [&](int x, int y) {
    xdotool({"mousemove", "--window", id, std::to_string(x), std::to_string(y)});
  };
  const auto timeline_x = [&](double seconds) {
    return layout.bar.x + layout.timeline.x +
           static_cast<int>(seconds / 100 * (layout.timeline.width - 1));
  };

  // The test show's lower part stands still: there the picture alone, then the controls over it.
  first_picture(window);
  std::this_thread::sleep_for(300ms);  // past the DOS screen of power-on
  const std::vector<std::uint8_t> picture = rows_from(grab(window), bar_top);
  move_to(300, 200);
  move_to(310, 210);
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(rows_from(grab(window), bar_top), picture) << "moving the pointer showed nothing";
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(rows_from(grab(window), bar_top), picture) << "the controls did not go";

  // Ahead to 75 s, then back to 6 s; a key there ends the show.
  const int bar_middle = bar_top + layout.bar.height / 2;
  move_to(timeline_x(75), bar_middle - 4);
  move_to(timeline_x(75), bar_middle);
  xdotool({"click", "1"});
  std::this_thread::sleep_for(300ms);
  // Dragged from there to 6 s.
  xdotool({"mousedown", "1"});
  move_to(timeline_x(40), bar_middle);
  move_to(timeline_x(6), bar_middle);
  xdotool({"mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  press(window, "space");
  EXPECT_EQ(play.wait(10s), std::optional<int>(0)) << read_text(log);
  EXPECT_NE(read_text(log).find("the show ended"), std::string::npos) << read_text(log);

  // The trace is of the run as it finally went: from power-on to 6 s, on to the key.
  const std::string events = read_text(trace);
  // (The events come in order, however long a seek takes with the trace to write.)
  const Clock key = first_key_read(events);
  EXPECT_GE(key,
            retrace_start_cu(frame_index(overlay_time_at(layout, timeline_x(6), 100 * second_cu))));
  EXPECT_LT(key, 9 * second_cu);
  EXPECT_EQ(count_of(events, "\"mode\":19}"), 1u);
  EXPECT_EQ(events, testing::trace_of(test_show(), {{key}, 100 * second_cu}));
}

TEST_F(PlayWindow, WatchingAFolderStartsTheShowOverOnEachEditThatBuilds) {
  const fs::path folder = dir_ / "watched", trace = dir_ / "watch.jsonl";
  const fs::path log = dir_ / "watch.log", audio = dir_ / "watch.raw";
  fs::create_directories(folder);
  for (const ExtractedFile& file : extract_show_folder(test_show()).files) {
    std::ofstream(folder / file.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.bytes.data()),
               static_cast<std::streamsize>(file.bytes.size()));
  }
  const std::string settings = read_text(folder / show_file_name);
  Child play({MARQUEE_BINARY, "play", folder.string(), "--watch", "--scale", "2", "--renderer",
              "software", "--trace", trace.string()},
             environment(audio.string()), log);
  ASSERT_TRUE(play.started());
  const Window window = find_window(10s);
  ASSERT_NE(window, 0u) << read_text(log);

  // A folder that does not build: the errors, and the show plays on.
  std::ofstream(folder / show_file_name) << "[scroller\n";
  ASSERT_TRUE(wait_for_text(log, "show.toml:1:", 1)) << read_text(log);
  // Mended: the show starts over.
  std::ofstream(folder / show_file_name) << settings << "\n";
  ASSERT_TRUE(wait_for_text(log, "the show starts over", 1)) << read_text(log);
  std::this_thread::sleep_for(500ms);  // well into the new run

  press(window, "space");
  EXPECT_EQ(play.wait(10s), std::optional<int>(0)) << read_text(log);
  const std::string output = read_text(log);
  EXPECT_EQ(count_of(output, "the show starts over"), 1u) << output;
  EXPECT_NE(output.find("the show ended"), std::string::npos) << output;

  // Two runs from power-on in one window: the first powered off for the second, which ended on
  // the key with its exit sequence.
  const std::string events = read_text(trace);
  EXPECT_EQ(count_of(events, "\"mode\":19}"), 2u);
  EXPECT_EQ(count_of(events, "{\"ev\":\"key\""), 1u);
  EXPECT_TRUE(events.ends_with(",\"code\":0}\n")) << events.substr(events.size() - 200);
}

// The software scaler's frames through the X server's shared memory, two buffers in turn: over
// the whole built-in show (the opening, the wipe, the colour cycles, the bouncing band, the
// closing fade), what the X server has in the window at every 10th retrace is the whole picture
// scaled afresh, though only the changed parts of each frame were drawn and sent.
TEST_F(PlayWindow, SharedMemoryFramesShowWhatAFullConversionShowsOverAWholeShow) {
  setenv("DISPLAY", display_.c_str(), 1);
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  {
    const std::unique_ptr<Presenter> presenter =
        Presenter::open({"marquee tracker test", 2, false, RendererChoice::software});
    EXPECT_EQ(presenter->description(), "software scaler, X11 shared memory");
    // Asked on the presenter's own connection, so that every frame sent before is in it.
    testing::expect_window_follows_whole_show(*presenter, [](Presenter& shown) {
      SDL_SysWMinfo info;
      SDL_VERSION(&info.version);
      SDL_GetWindowWMInfo(shown.window(), &info);
      const Grab on_screen = grab(info.info.x11.window, info.info.x11.display);
      RgbImage out;
      out.width = on_screen.width;
      out.height = on_screen.height;
      out.rgb = on_screen.rgb;
      return out;
    });
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace marquee
