#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <string>

#include "app/commands.hpp"
#include "app/render_batch.hpp"
#include "video/render.hpp"

namespace marquee {
namespace {

volatile std::sig_atomic_t interrupting_signal = 0;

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

// "[#######-------] 1234/4206 frames, 3.2x real time" on one line of a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(bool shown) : shown_(shown), start_(Clock::now()) {}

  void update(std::uint64_t done, std::uint64_t total) {
    if (!shown_) return;
    const auto now = Clock::now();
    if (done < total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double wall = std::chrono::duration<double>(now - start_).count();
    const double virtual_seconds =
        static_cast<double>(done) * static_cast<double>(frame_cu) / static_cast<double>(second_cu);
    constexpr int width = 30;
    const int filled = total ? static_cast<int>(done * width / total) : width;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '-');
    std::fprintf(stderr, "\rrendering [%s] %llu/%llu frames", bar.c_str(),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    if (wall > 0.05) std::fprintf(stderr, ", %.1fx real time", virtual_seconds / wall);
    std::fprintf(stderr, "\x1b[K");
    std::fflush(stderr);
    drawn_ = true;
  }
  void clear() {
    if (drawn_) std::fprintf(stderr, "\r\x1b[K");
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  bool drawn_ = false;
  Clock::time_point start_, last_{};
};

// The shows of the batch, the options of every render, and the batch's outcome as exit status.
template <typename Arguments>
void render_as_batch(const Arguments& args) {
  RenderBatch batch;
  batch.shows.push_back(args.run.show.path);
  batch.shows.insert(batch.shows.end(), args.more_shows.begin(), args.more_shows.end());
  for (const std::string& show : batch.shows) {
    if (show.empty()) throw OptionError("a batch of renders takes named shows only");
  }
  std::error_code error;
  if (!args.output.ends_with('/') && !std::filesystem::is_directory(args.output, error)) {
    throw OptionError("-o " + args.output + ": several shows are rendered into a folder, one file "
                      "each: name it with a final / (-o " + args.output + "/) and the format "
                      "with --format");
  }
  batch.overrides = args.run.show.overrides;
  batch.run = args.run.headless();
  batch.folder = args.output;
  batch.render.format = choose_render_format(args.output, args.format);
  batch.render.scale = args.scale;
  batch.render.native = args.native;
  batch.render.replace = args.force;
  batch.render.captions = args.captions;
  batch.jobs = args.jobs;
  InterruptGuard guard;
  const BatchOutcome outcome =
      run_render_batch(batch, [] { return interrupting_signal != 0; });
  if (outcome.cancelled) {
    std::fprintf(stderr, "marquee render: interrupted; the shows not written are rendered by the "
                         "same command again\n");
    guard.restore();
    std::raise(interrupting_signal);
    throw CLI::RuntimeError(130);  // where the signal is ignored
  }
  if (outcome.failed > 0) throw CLI::RuntimeError(1);
}

}  // namespace

void add_render_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::string output;
    std::string format;
    int scale = 3;
    bool native = false;
    bool force = false;
    bool captions = false;
    std::vector<std::string> more_shows;
    int jobs = 1;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("render", render_command_summary);
  args->run.add_to(*command);
  command->add_option("more", args->more_shows,
                      "Further shows: a batch, one output each in the folder -o names");
  command->add_option("-j,--jobs", args->jobs, "A batch: renders at a time (default 1)")
      ->check(CLI::Range(1, 64));
  command
      ->add_option("-o,--output", args->output,
                   "Output file (.mp4 .webm .gif .wav) or folder for PNG frames")
      ->required();
  command->add_option("--format", args->format, "mp4, webm, gif, png or wav (default: from -o)");
  CLI::Option* scale =
      command->add_option("--scale", args->scale, "Frames of 320x240 times N (default 3: 960x720)")
          ->check(CLI::Range(1, RenderOptions::max_scale));
  command->add_flag("--native", args->native, "GIF at 320x200, PNG frames at the display's size")
      ->excludes(scale);
  command->add_flag("--force", args->force, "Replace an existing output");
  command->add_flag("--captions", args->captions,
                    "MP4, WebM: a subtitle track of the scrolling text (as marquee captions)");
  command->callback([args] {
    if (is_render_batch(1 + args->more_shows.size(), args->output, args->format)) {
      render_as_batch(*args);
      return;
    }
    if (args->jobs != 1) throw OptionError("--jobs applies to a batch of shows (-o DIR/)");
    RenderOptions options;
    options.output = args->output;
    options.format = choose_render_format(options.output, args->format);
    options.scale = args->scale;
    options.native = args->native;
    options.replace = args->force;
    options.captions = args->captions;
    const ShowBlock block = args->run.show.load();
    const HeadlessOptions run = args->run.headless();

    ProgressBar progress(isatty(STDERR_FILENO) == 1);
    RenderHooks hooks;
    hooks.progress = [&](std::uint64_t done, std::uint64_t total) { progress.update(done, total); };
    hooks.cancelled = [] { return interrupting_signal != 0; };
    InterruptGuard guard;
    RenderResult result;
    try {
      result = render_show(block, run, options, hooks);
    } catch (const RenderCancelled&) {
      progress.clear();
      std::fprintf(stderr, "marquee: render interrupted; %s was not written\n",
                   args->output.c_str());
      guard.restore();
      std::raise(interrupting_signal);
      throw;
    } catch (...) {
      progress.clear();
      throw;
    }
    progress.clear();
    const double seconds = static_cast<double>(result.duration) / static_cast<double>(second_cu);
    if (result.width > 0) {
      std::fprintf(stderr, "marquee: %llu frames (%.3f s) at %dx%d written to %s (%s)\n",
                   static_cast<unsigned long long>(result.frames), seconds, result.width,
                   result.height, args->output.c_str(), how_it_ended(result.ended));
    } else if (options.format == RenderFormat::png) {
      std::fprintf(stderr,
                   "marquee: %llu frames (%.3f s) at the display's size written to %s (%s)\n",
                   static_cast<unsigned long long>(result.frames), seconds, args->output.c_str(),
                   how_it_ended(result.ended));
    } else {
      std::fprintf(stderr, "marquee: %.3f s of sound written to %s (%s)\n", seconds,
                   args->output.c_str(), how_it_ended(result.ended));
    }
  });
}

}  // namespace marquee
