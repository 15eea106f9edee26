#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "app/commands.hpp"
#include "kit/display_image.hpp"
#include "media/png_file.hpp"

namespace marquee {
namespace {

// Writes a PNG of the display at chosen retraces.
class FrameWriter : public MachineObserver {
 public:
  FrameWriter(std::filesystem::path dir, std::set<std::uint64_t> frames, std::uint64_t every)
      : dir_(std::move(dir)), frames_(std::move(frames)), every_(every) {}
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (every_ ? k % every_ != 0 : !frames_.contains(k)) return;
    render_display(pc.display(), image_);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(k));
    write_png(dir_ / name, image_);
    ++written_;
  }
  int written() const { return written_; }

 private:
  std::filesystem::path dir_;
  std::set<std::uint64_t> frames_;
  std::uint64_t every_;
  RgbImage image_;
  int written_ = 0;
};

}  // namespace

void add_frames_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::vector<std::string> at;
    std::uint64_t every = 0;
    std::string output;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("frames", "Write PNG images of the display at virtual times");
  args->run.add_to(*command);
  command->add_option("--at", args->at, "Virtual times in seconds")->delimiter(',');
  command->add_option("--every", args->every, "Every N-th display frame (70.086 per second)")
      ->check(CLI::PositiveNumber);
  command->add_option("-o,--output", args->output, "Folder for the PNG files")->required();
  command->callback([args] {
    if (args->at.empty() && args->every == 0) {
      throw OptionError("frames: give --at SECONDS,... or --every N");
    }
    const ShowBlock block = args->run.show.load();
    HeadlessOptions options = args->run.headless();
    std::set<std::uint64_t> frames;
    Clock last = 0;
    for (const std::string& t : args->at) {
      const Clock cu = parse_seconds(t, "--at");
      frames.insert(frame_index(cu));
      last = std::max(last, cu);
    }
    // Frames at given times need the run to reach the last of them.
    if (!args->at.empty() && args->run.max_seconds.empty() && options.key_times.empty()) {
      options.run_limit = std::max(options.run_limit, last + frame_cu);
    }
    std::error_code error;
    std::filesystem::create_directories(args->output, error);
    if (error) throw OptionError(args->output + ": cannot create the folder: " + error.message());
    FrameWriter writer(args->output, std::move(frames), args->every);
    const RunEnded ended = run_headless(block, options, &writer);
    std::fprintf(stderr, "marquee: %d frame(s) written to %s (%s)\n", writer.written(),
                 args->output.c_str(), how_it_ended(ended));
  });
}

}  // namespace marquee
