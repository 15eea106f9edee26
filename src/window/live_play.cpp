#include "window/live_play.hpp"

#include <SDL.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/png_file.hpp"
#include "kit/session/live_session.hpp"
#include "kit/session/pacing.hpp"
#include "kit/trace_writer.hpp"
#include "player/player.hpp"
#include "window/audio_output.hpp"
#include "window/display_lost.hpp"
#include "window/display_tracker.hpp"
#include "window/overlay.hpp"
#include "window/screenshot.hpp"

namespace marquee {
namespace {

// How often a paused window looks at the folder it watches when no event comes.
constexpr int paused_poll_ms = 15;

// SDL's scancodes are the USB HID usages that the session's key rule takes.
static_assert(SDL_SCANCODE_A == key_usage::a && SDL_SCANCODE_PAUSE == key_usage::pause &&
              SDL_SCANCODE_KP_0 == key_usage::keypad_0 &&
              SDL_SCANCODE_RALT == key_usage::right_alt);
KeyUsage key_usage_of(SDL_Scancode key) {
  return static_cast<KeyUsage>(key);
}

class SdlVideo {
 public:
  SdlVideo() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      throw DisplayUnavailable(std::string("no display is available (") + SDL_GetError() + ")");
    }
    // SDL falls back to drivers that show nothing; they count only when asked for by name.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") &&
        !(asked && std::string(asked).find(driver) != std::string::npos)) {
      SDL_Quit();
      throw DisplayUnavailable("no display is available (no X11 or Wayland display was found)");
    }
  }
  ~SdlVideo() { SDL_Quit(); }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
};

// Holds retrace k back until k x frame_cu after the first on the wall clock, and queues the
// speaker's sound up to the machine's clock; after a gap the sound starts over with the run.
class WallClockPacing {
 public:
  explicit WallClockPacing(AudioOutput* audio) : audio_(audio) {}

  // The next retrace is due as soon as it comes, and the ones after it follow from it: for a
  // run that starts, or goes on after a pause or a jump.
  void reset() {
    pacer_.reset();
    resyncs_seen_ = 0;
  }

  // The run has passed the start of retrace k and stands at machine time `now`.
  void at_retrace(std::uint64_t k, Clock now) {
    if (!pacer_) pacer_.emplace(steady_clock_ns(), k);
    const std::int64_t wait = pacer_->wait_before(k, steady_clock_ns());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    if (pacer_->resyncs() != resyncs_seen_) {
      resyncs_seen_ = pacer_->resyncs();
      if (audio_) audio_->resync();
    }
    if (audio_) audio_->feed(now);
  }

 private:
  AudioOutput* audio_;
  std::optional<FramePacer> pacer_;
  std::uint64_t resyncs_seen_ = 0;
};

RunSetup run_setup(const LivePlayOptions& options) {
  return {options.dos_screen, options.run.key_times, options.run.run_limit};
}

// Where the trace of a run starts in the trace file. A regular file is cut back there when the
// run starts over from power-on (a seek back), so that it holds the run as it finally went;
// elsewhere (a pipe, a terminal) the trace of the replay follows.
class TraceFile {
 public:
  TraceFile(std::FILE* file, int descriptor)
      : file_(file), fd_(file && fileno(file) >= 0 ? fileno(file) : descriptor) {
    if (!file_) return;
    struct stat info {};
    if (fd_ >= 0 && fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
      std::fflush(file_);
      start_ = lseek(fd_, 0, SEEK_CUR);
    }
    writer_ = std::make_unique<TraceWriter>(file_);
  }
  MachineObserver* writer() { return writer_.get(); }
  void flush() {
    if (writer_) writer_->flush();
  }
  void start_over() {
    if (!writer_) return;
    writer_.reset();  // flushes into the stream
    std::fflush(file_);
    if (start_ >= 0 && ftruncate(fd_, start_) == 0) {
      // A stream with a position of its own follows it; one of ours writes where the file is.
      if (fileno(file_) >= 0) {
        std::fseek(file_, start_, SEEK_SET);
      } else {
        lseek(fd_, start_, SEEK_SET);
      }
    }
    writer_ = std::make_unique<TraceWriter>(file_);
  }

 private:
  std::FILE* file_;
  int fd_;
  off_t start_ = -1;
  std::unique_ptr<TraceWriter> writer_;
};

// The window's side of a live session: it steps the session's player frame by frame at the wall
// clock's pace, shows the display of each retrace, queues the speaker's sound, hands SDL's key
// events to the session's key rule and pause rule, and hears the machine's events for the
// display, the sound and the trace.
class LiveWindow : public MachineObserver {
 public:
  LiveWindow(Presenter& presenter, AudioOutput* audio, const LivePlayOptions& options)
      : presenter_(presenter), audio_(audio), pacing_(audio), options_(options) {
    if (options.start_paused) {
      session_.set_state(PlayState::paused);
      if (audio_) audio_->hold(true);
    }
    if (options.screenshot_at != never_cu) screenshot_frame_ = frame_index(options.screenshot_at);
    watcher_ = options.watch;
  }

  // What the trace writer holds, into its file (when the display goes away mid-run).
  void flush_trace() {
    if (trace_file_) trace_file_->flush();
  }

  // Plays one run of `block` from power-on until it ends, the window closes or the watched
  // folder has a new build; returns the build to play next.
  std::optional<ShowBlock> play(const ShowBlock& block, LivePlayResult& result) {
    TraceFile trace(options_.trace, options_.trace_descriptor);
    trace_ = trace.writer();
    trace_file_ = &trace;
    session_.set_show(block, "show");
    session_.setup() = run_setup(options_);
    session_.power_on(this, [&] {
      trace.start_over();
      trace_ = trace.writer();
    });
    go_to(frame_index(options_.start_at), true);
    for (;;) {
      if (session_.state() == PlayState::playing) {
        pacing_.at_retrace(frame_index(session_.player().now()), session_.player().now());
      } else {
        // Held: the show stands still, the window still answers.
        SDL_WaitEventTimeout(nullptr, paused_poll_ms);
      }
      update_overlay();
      present();
      pump_events();
      settle_seek();
      if (window_closed_ || (watcher_ && watch_folder())) session_.player().power_off();
      if (session_.player().ended()) break;
      if (session_.state() == PlayState::playing) {
        session_.player().advance_frame();
        if (session_.player().ended()) break;
      }
    }
    trace.flush();
    result.ended = *session_.player().ended();
    result.end_time = session_.player().now();
    session_.end_run();  // before the trace it writes to
    trace_ = nullptr;
    trace_file_ = nullptr;
    if (window_closed_) return std::nullopt;
    return std::exchange(rebuilt_, std::nullopt);
  }

  bool window_closed() const { return window_closed_; }

  // ---- what the machine tells -----------------------------------------------------------
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    // Going somewhere, only the retrace it goes to is shown.
    if (!going_to_ || k == *going_to_) show_retrace(k, pc);
  }
  void on_mode_set(Clock t, VideoMode mode) override {
    if (trace_) trace_->on_mode_set(t, mode);
  }
  void on_wait_returned(Clock t, const Machine& pc) override {
    if (trace_) trace_->on_wait_returned(t, pc);
  }
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
    if (trace_) trace_->on_speaker_changed(t, gate, divisor);
    if (audio_ && !going_to_) audio_->speaker().on_speaker_changed(t, gate, divisor);
  }
  void on_key_consumed(Clock t) override {
    if (trace_) trace_->on_key_consumed(t);
  }
  void on_terminated(Clock t, std::uint8_t code) override {
    if (trace_) trace_->on_terminated(t, code);
  }

 private:
  // The display at the start of retrace k goes to the window's picture (shown at the next
  // present).
  void show_retrace(std::uint64_t k, const Machine& pc) {
    const DirtyRegion& dirty = tracker_.update(pc.display());
    if (!dirty.empty()) presenter_.update(tracker_.image(), dirty.changed);
    shown_frame_ = k;
  }
  // To retrace k, flat out, showing it; the sound goes on from there. At 0 the run has not yet
  // started, and the power-on screen is what retrace 0 shows. `starting`: the run was just
  // switched on, and its sound starts at 0 too (a watched restart starts that over as well).
  void go_to(std::uint64_t k, bool starting = false) {
    going_to_ = k;
    shown_frame_ = ~std::uint64_t{0};
    session_.go_to(k);
    going_to_.reset();
    const Player& player = session_.player();
    if (shown_frame_ != k) show_retrace(frame_index(player.now()), player.machine());
    pacing_.reset();
    if (!(starting && player.now() == 0)) sound_moved();
  }

  // The run left the sound behind (a seek, frames stepped): playing, the sound goes on from
  // where the run stands now; paused, once it goes on.
  void sound_moved() {
    if (!audio_) return;
    if (session_.state() == PlayState::paused) {
      sound_behind_ = true;
      return;
    }
    const Machine& pc = session_.player().machine();
    audio_->jump(pc.now(), pc.speaker_gate(), pc.speaker_divisor());
    sound_behind_ = false;
  }

  void present() {
    if (minimized_) return;  // a hidden window may hold up a present until it is shown
    if (!screenshot_taken_ && shown_frame_ >= screenshot_frame_) {
      screenshot_taken_ = true;
      RgbImage shot;
      presenter_.present(true, &shot);
      // Whole or not at all, for whoever waits for the file to appear.
      std::filesystem::path partial = options_.screenshot_file;
      partial += ".partial";
      write_png(partial, shot);
      std::filesystem::rename(partial, options_.screenshot_file);
    } else {
      presenter_.present(false, nullptr);
    }
  }

  // The build runs on a thread of its own, so that a slow one (a large picture to quantise)
  // does not hold up the frames. The folder is not looked at while it runs: a change made
  // meanwhile is seen when it has finished, and builds again. True once a new build is there.
  bool watch_folder() {
    if (!build_.valid()) {
      if (!rebuilt_ && watcher_->poll(steady_clock_ns())) {
        build_ = std::async(std::launch::async, options_.rebuild);
      }
      return false;
    }
    if (build_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    try {
      rebuilt_ = build_.get();
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "marquee play: %s\n", e.what());
      return false;
    }
  }

  void pump_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          // Closing the window switches the PC off.
          window_closed_ = true;
          break;
        case SDL_KEYDOWN: {
          const Uint16 mod = event.key.keysym.mod;
          act(session_.key_down(key_usage_of(event.key.keysym.scancode),
                                {.alt = (mod & KMOD_ALT) != 0, .ctrl = (mod & KMOD_CTRL) != 0},
                                event.key.repeat != 0));
          break;
        }
        case SDL_KEYUP:
          act(session_.key_up(key_usage_of(event.key.keysym.scancode)));
          break;
        case SDL_MOUSEMOTION:
          pointer_moved(event.motion.x, event.motion.y);
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (event.button.button == SDL_BUTTON_LEFT) clicked(event.button.x, event.button.y);
          break;
        case SDL_MOUSEBUTTONUP:
          if (event.button.button == SDL_BUTTON_LEFT) session_.controls().set_dragging(false);
          break;
        case SDL_WINDOWEVENT:
          switch (event.window.event) {
            case SDL_WINDOWEVENT_MINIMIZED:
              minimized_ = true;
              break;
            case SDL_WINDOWEVENT_ENTER:
            case SDL_WINDOWEVENT_LEAVE:
              // Where the pointer comes in is no movement over the window.
              pointer_known_ = false;
              hovered_ = OverlayControl::none;
              break;
            case SDL_WINDOWEVENT_RESTORED:
            case SDL_WINDOWEVENT_MAXIMIZED:
              minimized_ = false;
              presenter_.invalidate();
              break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_SHOWN:
            case SDL_WINDOWEVENT_DISPLAY_CHANGED:
              presenter_.invalidate();
              break;
            default:
              break;
          }
          break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
          // The textures' contents are gone: upload the whole picture again.
          if (const XrgbImage& image = tracker_.image(); image.width > 0) {
            const PixelRect all{0, 0, image.width, image.height};
            presenter_.update(image, std::span<const PixelRect>(&all, 1));
          }
          presenter_.invalidate();
          break;
        default:
          break;
      }
    }
  }

  void act(KeyAction action) {
    if (action == KeyAction::toggle_fullscreen) presenter_.toggle_fullscreen();
    if (const std::optional<ControlInput> input = LiveSession::control_input(action)) {
      control(*input);
    }
  }

  // Inputs take effect in the order they came: a seek asked for by the pointer (the last of a
  // drag) before a key that followed it.
  void control(ControlInput input) {
    settle_seek();
    const PlayState before = session_.state();
    const ControlStep step = session_.control(input);
    if (step.save_screenshot) save_screenshot();
    state_changed(before);
    if (step.step_frame) sound_moved();
  }

  void settle_seek() {
    if (!seek_to_) return;
    go_to(*std::exchange(seek_to_, std::nullopt));
    // A long seek does not use up the time the controls stay for.
    keep_controls();
  }

  // What the session's change of state from `before` means for the sound and the pacing.
  void state_changed(PlayState before) {
    const PlayState state = session_.state();
    if (state == before) return;
    if (state == PlayState::paused) {
      if (audio_) audio_->hold(true);  // the queue waits with the show
      return;
    }
    // Going on: the schedule starts again from the next retrace, with no catching up.
    pacing_.reset();
    keep_controls();
    if (!audio_) return;
    if (sound_behind_) sound_moved();
    audio_->hold(false);
  }

  // ---- the overlay ------------------------------------------------------------------------
  bool controls_shown(std::int64_t now_ns) {
    return session_.controls().shown(now_ns, session_.state());
  }

  // The controls stay for a while after the pointer last moved or the pause ended.
  void keep_controls() { session_.controls().keep(steady_clock_ns()); }

  void update_overlay() {
    const bool shown = controls_shown(steady_clock_ns());
    const bool fullscreen = (SDL_GetWindowFlags(presenter_.window()) & SDL_WINDOW_FULLSCREEN) != 0;
    if ((SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE) != (shown || !fullscreen)) {
      SDL_ShowCursor(shown || !fullscreen ? SDL_ENABLE : SDL_DISABLE);  // for the controls
    }
    if (!shown) {
      if (overlay_shown_) presenter_.clear_overlay();
      overlay_shown_ = false;
      return;
    }
    int width = 0, height = 0;
    presenter_.drawable_size(width, height);
    const OverlayLayout layout = overlay_layout(width, height);
    const Clock span = session_.update_timeline_span(shown_frame_);
    const OverlayView view{session_.state() == PlayState::paused, shown_frame_, span, hovered_};
    if (overlay_shown_ && layout == overlay_layout_ && view == overlay_view_) return;
    draw_overlay(layout, view, overlay_pixels_);
    presenter_.set_overlay(layout.bar, overlay_pixels_);
    overlay_layout_ = layout;
    overlay_view_ = view;
    overlay_shown_ = true;
  }

  // A pointer position in the window as a pixel of the drawable, with the layout there.
  OverlayLayout pointer_at(int& x, int& y) const {
    int window_width = 1, window_height = 1, width = 0, height = 0;
    SDL_GetWindowSize(presenter_.window(), &window_width, &window_height);
    presenter_.drawable_size(width, height);
    x = x * width / std::max(1, window_width);
    y = y * height / std::max(1, window_height);
    return overlay_layout(width, height);
  }

  void pointer_moved(int x, int y) {
    const OverlayLayout layout = pointer_at(x, y);
    if (pointer_known_ && (x != pointer_x_ || y != pointer_y_)) keep_controls();
    pointer_known_ = true;
    pointer_x_ = x;
    pointer_y_ = y;
    hovered_ = overlay_control_at(layout, x, y);
    if (session_.controls().dragging()) {
      seek_to_ = frame_index(overlay_time_at(layout, x, session_.controls().span()));
    }
  }

  void clicked(int x, int y) {
    const OverlayLayout layout = pointer_at(x, y);
    const bool shown = controls_shown(steady_clock_ns());
    keep_controls();  // a click shows the controls; the first one only that
    if (!shown) return;
    switch (overlay_control_at(layout, x, y)) {
      case OverlayControl::play_pause:
        control(ControlInput::play_pause_button);
        break;
      case OverlayControl::step:
        control(ControlInput::step_button);
        break;
      case OverlayControl::restart:
        seek_to_ = 0;
        break;
      case OverlayControl::timeline:
        session_.controls().set_dragging(true);
        seek_to_ = frame_index(overlay_time_at(layout, x, session_.controls().span()));
        break;
      case OverlayControl::none:
        break;
    }
  }

  void save_screenshot() {
    IndexedImage display;
    tracker_.capture(display);
    try {
      const std::filesystem::path saved = screenshots_.save(display);
      std::fprintf(
          stderr, "marquee play: %s: the display at %.3f s (frame %llu)\n", saved.c_str(),
          static_cast<double>(retrace_start_cu(shown_frame_)) / static_cast<double>(second_cu),
          static_cast<unsigned long long>(shown_frame_));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "marquee play: %s\n", e.what());
    }
  }

  Presenter& presenter_;
  AudioOutput* audio_;
  WallClockPacing pacing_;
  const LivePlayOptions& options_;
  LiveSession session_;
  std::optional<std::uint64_t> going_to_;  // while the run goes to that retrace
  MachineObserver* trace_ = nullptr;
  TraceFile* trace_file_ = nullptr;  // the run's, while it plays
  DisplayTracker tracker_;
  std::uint64_t shown_frame_ = 0;
  std::uint64_t screenshot_frame_ = ~std::uint64_t{0};
  bool screenshot_taken_ = false;
  bool window_closed_ = false;
  bool minimized_ = false;
  bool sound_behind_ = false;  // the run moved while paused: the sound goes on from there
  // The overlay: shown while the pointer moves over the window, and for a while after.
  bool pointer_known_ = false;
  int pointer_x_ = 0, pointer_y_ = 0;
  OverlayControl hovered_ = OverlayControl::none;
  std::optional<std::uint64_t> seek_to_;
  bool overlay_shown_ = false;
  OverlayLayout overlay_layout_;
  OverlayView overlay_view_;
  std::vector<std::uint32_t> overlay_pixels_;
  ScreenshotFolder screenshots_{std::filesystem::path()};
  std::optional<FolderWatcher> watcher_;
  std::optional<ShowBlock> rebuilt_;
  std::future<ShowBlock> build_;
};

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) {
  stop_requested = 1;
}

// Ctrl+C and SIGTERM end the run at its next retrace instead of killing the process mid-sound.
class StopSignals {
 public:
  StopSignals() {
    stop_requested = 0;
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
  }
  ~StopSignals() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct sigaction previous_int_ {
  }, previous_term_{};
};

// SDL with the audio subsystem only; SDL's own signal handlers would turn Ctrl+C into a quit
// event that nobody reads here.
class SdlAudioOnly {
 public:
  SdlAudioOnly() { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1"); }
  ~SdlAudioOnly() { SDL_Quit(); }
  SdlAudioOnly(const SdlAudioOnly&) = delete;
  SdlAudioOnly& operator=(const SdlAudioOnly&) = delete;
};

}  // namespace

LivePlayResult play_live(const ShowBlock& block, const LivePlayOptions& options) {
  SdlVideo video;
  const std::unique_ptr<Presenter> presenter = Presenter::open(options.window);
  SDL_StopTextInput();  // key presses only: no input method windows

  LivePlayResult result{};
  result.video = presenter->description();
  std::unique_ptr<AudioOutput> audio;
  if (options.mute) {
    result.audio = "muted";
  } else {
    std::string why;
    audio = AudioOutput::open(options.sound, why);
    result.audio = audio ? "sound at " + std::to_string(audio->sample_rate()) + " Hz"
                         : "no sound (" + why + ")";
  }

  if (audio) audio->start();
  LiveWindow window(*presenter, audio.get(), options);  // holds the sound when paused
  handle_display_loss("play", [&window, &options] {
    window.flush_trace();
    if (options.keep_on_display_loss) options.keep_on_display_loss();
  });
  // Each run is the run of a fresh start: from power-on, with the same keys and limit.
  std::optional<ShowBlock> next = window.play(block, result);
  while (next) {
    ++result.restarts;
    if (audio) {
      audio->restart(result.end_time);
      audio->resync();
    }
    next = window.play(*next, result);
  }
  result.window_closed = window.window_closed();
  SDL_HideWindow(presenter->window());
  if (audio) audio->finish(result.end_time);
  return result;
}

LivePlayResult play_sound_only(const ShowBlock& block, const LivePlayOptions& options) {
  SdlAudioOnly sdl;
  std::string why;
  const std::unique_ptr<AudioOutput> audio = AudioOutput::open(options.sound, why);
  if (!audio) throw SoundUnavailable("no sound device is available (" + why + ")");
  LivePlayResult result{};
  result.video = "no picture";
  result.audio = "sound at " + std::to_string(audio->sample_rate()) + " Hz";

  StopSignals signals;
  TraceFile trace(options.trace, options.trace_descriptor);
  std::vector<MachineObserver*> observers{&audio->speaker()};
  if (trace.writer()) observers.push_back(trace.writer());
  ObserverFanOut fan_out(std::move(observers));
  LiveRun run(block, run_setup(options), &fan_out);
  Player& player = run.player();
  WallClockPacing pacing(audio.get());
  audio->start();
  while (!player.ended()) {
    player.advance_frame();
    if (player.ended()) break;
    pacing.at_retrace(frame_index(player.now()), player.now());
    if (stop_requested && !result.interrupted) {
      result.interrupted = true;
      player.power_off();
    }
  }
  result.ended = *player.ended();
  result.end_time = player.now();
  trace.flush();
  audio->finish(result.end_time);
  return result;
}

}  // namespace marquee
