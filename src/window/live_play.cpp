#include "window/live_play.hpp"

#include <SDL.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/png_file.hpp"
#include "media/trace_writer.hpp"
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

class LiveFrontEnd : public MachineObserver {
 public:
  LiveFrontEnd(Presenter& presenter, AudioOutput* audio, const LivePlayOptions& options)
      : presenter_(presenter), audio_(audio), options_(options) {
    if (options.screenshot_at != never_cu) screenshot_frame_ = frame_index(options.screenshot_at);
    watcher_ = options.watch;
  }

  // The machine of the run that starts now; its retraces count from 0 again.
  void attach(Machine& pc) {
    pc_ = &pc;
    pacer_.reset();
    resyncs_seen_ = 0;
  }

  // The block of the run to start next, when the current one was powered off for it (and not
  // for a closed window as well).
  std::optional<ShowBlock> take_rebuilt_block() {
    if (window_closed_) return std::nullopt;
    return std::exchange(rebuilt_, std::nullopt);
  }

  bool wants_retrace_starts() const override { return true; }

  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (!pacer_) pacer_.emplace(steady_clock_ns(), k);
    const std::int64_t wait = pacer_->wait_before(k, steady_clock_ns());
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
    if (pacer_->resyncs() != resyncs_seen_) {
      resyncs_seen_ = pacer_->resyncs();
      if (audio_) audio_->resync();
    }
    pump_events();
    if (watcher_) watch_folder();
    if (audio_) audio_->feed(pc.now());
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
  AudioOutput* audio_;
  const LivePlayOptions& options_;
  std::optional<FramePacer> pacer_;
  std::uint64_t resyncs_seen_ = 0;
  DisplayTracker tracker_;
  DosKeyboard keyboard_;
  std::uint64_t screenshot_frame_ = ~std::uint64_t{0};
  bool window_closed_ = false;
  bool minimized_ = false;
  std::optional<FolderWatcher> watcher_;
  std::optional<ShowBlock> rebuilt_;
  std::future<ShowBlock> build_;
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

  LiveFrontEnd front_end(*presenter, audio.get(), options);
  if (audio) audio->start();
  std::optional<ShowBlock> next = block;
  while (next) {
    // Each run is the run of a fresh start: from power-on, with the same keys and limit.
    Player player(*next);
    Machine& pc = player.machine();
    if (options.dos_screen) pc.load_text_screen(*options.dos_screen);
    for (Clock t : options.run.key_times) pc.press_key_at(t);
    pc.set_run_limit(options.run.run_limit);

    front_end.attach(pc);
    std::vector<MachineObserver*> observers{&front_end};
    if (audio) observers.push_back(&audio->synth());
    std::unique_ptr<TraceWriter> trace;
    if (options.trace) {
      trace = std::make_unique<TraceWriter>(options.trace);
      observers.push_back(trace.get());
    }
    ObserverFanOut fan_out(std::move(observers));
    pc.set_observer(&fan_out);
    result.ended = player.run();
    result.end_time = pc.now();
    if (trace) trace->flush();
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

}  // namespace marquee
