#include "window/live_play.hpp"

#include <SDL.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/png_file.hpp"
#include "kit/trace_writer.hpp"
#include "player/player.hpp"
#include "window/audio_output.hpp"
#include "window/display_tracker.hpp"
#include "window/dos_keyboard.hpp"
#include "window/pacing.hpp"

namespace marquee {
namespace {

// The BIOS keyboard buffer holds 15 keystrokes; it drops further ones (and beeps).
constexpr std::size_t keyboard_buffer_keys = 15;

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

  // A run that starts over counts its retraces from 0 again.
  void reset() {
    pacer_.reset();
    resyncs_seen_ = 0;
  }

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

class LiveFrontEnd : public MachineObserver {
 public:
  LiveFrontEnd(Presenter& presenter, AudioOutput* audio, const LivePlayOptions& options)
      : presenter_(presenter), pacing_(audio), options_(options) {
    if (options.screenshot_at != never_cu) screenshot_frame_ = frame_index(options.screenshot_at);
    watcher_ = options.watch;
  }

  // The machine of the run that starts now; its retraces count from 0 again.
  void attach(Machine& pc) {
    pc_ = &pc;
    pacing_.reset();
  }

  // The block of the run to start next, when the current one was powered off for it (and not
  // for a closed window as well).
  std::optional<ShowBlock> take_rebuilt_block() {
    if (window_closed_) return std::nullopt;
    return std::exchange(rebuilt_, std::nullopt);
  }

  bool wants_retrace_starts() const override { return true; }

  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    pacing_.at_retrace(k, pc.now());
    pump_events();
    if (watcher_) watch_folder();
    const DirtyRegion& dirty = tracker_.update(pc.display());
    if (!dirty.empty()) presenter_.update(tracker_.image(), dirty.rects);
    if (minimized_) return;  // a hidden window may hold up a present until it is shown
    if (k == screenshot_frame_) {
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

  bool window_closed() const { return window_closed_; }

 private:
  // The build runs on a thread of its own, so that a slow one (a large picture to quantise)
  // does not hold up the frames. The folder is not looked at while it runs: a change made
  // meanwhile is seen when it has finished, and builds again.
  void watch_folder() {
    if (!build_.valid()) {
      if (!rebuilt_ && watcher_->poll(steady_clock_ns())) {
        build_ = std::async(std::launch::async, options_.rebuild);
      }
      return;
    }
    if (build_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    try {
      rebuilt_ = build_.get();
      pc_->power_off();  // the run unwinds at the player's next step, then starts over
    } catch (const std::exception& e) {
      std::fprintf(stderr, "marquee: %s\n", e.what());
    }
  }

  void pump_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          // Closing the window switches the PC off: the run unwinds at the player's next step.
          window_closed_ = true;
          pc_->power_off();
          break;
        case SDL_KEYDOWN:
          act(keyboard_.key_down(event.key.keysym.scancode, event.key.keysym.mod,
                                 event.key.repeat != 0));
          break;
        case SDL_KEYUP:
          act(keyboard_.key_up(event.key.keysym.scancode));
          break;
        case SDL_WINDOWEVENT:
          switch (event.window.event) {
            case SDL_WINDOWEVENT_MINIMIZED:
              minimized_ = true;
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
          if (const RgbImage& image = tracker_.image(); image.width > 0) {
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

  void act(DosKeyboard::Action action) {
    switch (action) {
      case DosKeyboard::Action::keystroke:
        if (pc_->keys_waiting() < keyboard_buffer_keys) pc_->press_key_at(pc_->now());
        break;
      case DosKeyboard::Action::toggle_fullscreen:
        presenter_.toggle_fullscreen();
        break;
      case DosKeyboard::Action::none:
        break;
    }
  }

  Machine* pc_ = nullptr;
  Presenter& presenter_;
  WallClockPacing pacing_;
  const LivePlayOptions& options_;
  DisplayTracker tracker_;
  DosKeyboard keyboard_;
  std::uint64_t screenshot_frame_ = ~std::uint64_t{0};
  bool window_closed_ = false;
  bool minimized_ = false;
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

class SoundOnlyFrontEnd : public MachineObserver {
 public:
  SoundOnlyFrontEnd(Machine& pc, AudioOutput& audio) : pc_(pc), pacing_(&audio) {}

  bool wants_retrace_starts() const override { return true; }

  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (stop_requested && !interrupted_) {
      interrupted_ = true;
      pc_.power_off();
    }
    pacing_.at_retrace(k, pc.now());
  }

  bool interrupted() const { return interrupted_; }

 private:
  Machine& pc_;
  WallClockPacing pacing_;
  bool interrupted_ = false;
};

// The observers of a run besides the front end: the speaker's sound and the trace.
struct RunObservers {
  std::unique_ptr<TraceWriter> trace;
  std::vector<MachineObserver*> list;

  RunObservers(MachineObserver& front_end, AudioOutput* audio, std::FILE* trace_file)
      : list{&front_end} {
    if (audio) list.push_back(&audio->synth());
    if (trace_file) {
      trace = std::make_unique<TraceWriter>(trace_file);
      list.push_back(trace.get());
    }
  }
};

void prepare_machine(Machine& pc, const LivePlayOptions& options) {
  if (options.dos_screen) pc.load_text_screen(*options.dos_screen);
  for (Clock t : options.run.key_times) pc.press_key_at(t);
  pc.set_run_limit(options.run.run_limit);
}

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

  LiveFrontEnd front_end(*presenter, audio.get(), options);
  if (audio) audio->start();
  std::optional<ShowBlock> next = block;
  while (next) {
    // Each run is the run of a fresh start: from power-on, with the same keys and limit.
    Player player(*next);
    Machine& pc = player.machine();
    prepare_machine(pc, options);

    front_end.attach(pc);
    RunObservers observers(front_end, audio.get(), options.trace);
    ObserverFanOut fan_out(std::move(observers.list));
    pc.set_observer(&fan_out);
    result.ended = player.run();
    result.end_time = pc.now();
    if (observers.trace) observers.trace->flush();
    next = front_end.take_rebuilt_block();
    if (next) {
      ++result.restarts;
      if (audio) {
        audio->restart(result.end_time);
        audio->resync();
      }
    }
  }
  result.window_closed = front_end.window_closed();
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

  Player player(block);
  Machine& pc = player.machine();
  prepare_machine(pc, options);

  StopSignals signals;
  SoundOnlyFrontEnd front_end(pc, *audio);
  RunObservers observers(front_end, audio.get(), options.trace);
  ObserverFanOut fan_out(std::move(observers.list));
  audio->start();
  pc.set_observer(&fan_out);
  result.ended = player.run();
  result.end_time = pc.now();
  result.interrupted = front_end.interrupted();
  if (observers.trace) observers.trace->flush();
  audio->finish(result.end_time);
  return result;
}

}  // namespace marquee
