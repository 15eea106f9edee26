#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

#include "app/commands.hpp"
#include "app/progress.hpp"
#include "media/output_path.hpp"
#include "video/render.hpp"

namespace marquee {
namespace {

volatile std::sig_atomic_t interrupting_signal = 0;

// FFmpeg's own log lines are not for the user: its failures come back as marquee's messages,
// with FFmpeg's reason.
extern "C" void drop_ffmpeg_message(void*, int, const char*, va_list) {}

extern "C" void note_interrupt(int signal_number) {
  interrupting_signal = signal_number;
}

// While a render runs, Ctrl-C and kill stop it between two frames, so that it can remove its
// temporary output before the process ends by the same signal.
class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &action, &saved_[i]);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  ~InterruptGuard() { restore(); }
  void restore() {
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &saved_[i], nullptr);
  }

 private:
  static constexpr std::array<int, 2> signals_{SIGINT, SIGTERM};
  std::array<struct sigaction, 2> saved_{};
};

}  // namespace

void add_render_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::string output;
    std::string format;
    int scale = 3;
    bool native = false;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("render", render_command_summary);
  args->run.add_to(*command);
  command
      ->add_option("-o,--output", args->output,
                   "Output file (.mp4 .webm .gif .wav; - for standard output with --format) "
                   "or folder for PNG frames")
      ->required();
  command->add_option("--format", args->format, "mp4, webm, gif, png or wav (default: from -o)");
  CLI::Option* scale =
      command->add_option("--scale", args->scale, "Frames of 320x240 times N (default 3: 960x720)")
          ->check(whole_number(1, RenderOptions::max_scale));
  command->add_flag("--native", args->native, "GIF at 320x200, PNG frames at the display's size")
      ->excludes(scale);
  add_force_flag(*command, args->force);
  command->callback([args] {
    av_log_set_callback(&drop_ffmpeg_message);
    RenderOptions options;
    options.output = args->output;
    options.format = choose_render_format(options.output, args->format);
    options.scale = args->scale;
    options.native = args->native;
    options.replace = args->force;
    const ShowBlock block = args->run.show.load();
    const HeadlessOptions run = args->run.headless();

    ProgressLine progress("render", never_cu);
    RenderHooks hooks;
    hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
      progress.set_total(retrace_start_cu(total));
      progress.update(retrace_start_cu(done));
    };
    hooks.cancelled = [] { return interrupting_signal != 0; };
    InterruptGuard guard;
    RenderResult result;
    try {
      result = render_show(block, run, options, hooks);
    } catch (const RenderCancelled&) {
      progress.clear();
      tell("render", "interrupted; " + output_name(args->output) + " was not written");
      guard.restore();
      std::raise(interrupting_signal);
      throw;
    } catch (...) {
      progress.clear();
      throw;
    }
    progress.clear();
    const double seconds = static_cast<double>(result.duration) / static_cast<double>(second_cu);
    std::string what = std::to_string(result.frames) + " frames (" + format_seconds(seconds) + ")";
    if (result.width > 0) {
      what += " at " + std::to_string(result.width) + "x" + std::to_string(result.height);
    } else if (options.format == RenderFormat::png) {
      what += " at the display's size";
    } else {
      what = format_seconds(seconds) + " of sound";
    }
    tell("render", what + " written to " + written_output(args->output) + " (" +
                       how_it_ended(result.ended) + ")");
  });
}

}  // namespace marquee
