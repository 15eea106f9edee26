#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "app/commands.hpp"
#include "media/display_image.hpp"
#include "media/nearest_scaler.hpp"
#include "media/png_file.hpp"

namespace marquee {
namespace {

// Writes a PNG of the display at chosen retraces: at the display's own size, or scaled into the
// 4:3 frame of a render (the same pixels as `marquee render` writes at that scale).
class FrameWriter : public MachineObserver {
 public:
  FrameWriter(std::filesystem::path dir, std::set<std::uint64_t> frames, std::uint64_t every,
              std::uint64_t first, int scale)
      : dir_(std::move(dir)), frames_(std::move(frames)), every_(every), first_(first) {
    if (scale > 0) scaler_.emplace(320 * scale, 240 * scale);
  }
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (k < first_ || (every_ ? (k - first_) % every_ != 0 : !frames_.contains(k))) return;
    if (scaler_) {
      capture_display(pc.display(), display_);
      scaler_->scale(display_, scaled_);
      indexed_to_rgb(scaled_, image_);
    } else {
      render_display(pc.display(), image_);
    }
    write_png(dir_ / frame_file_name(k), image_);
    ++written_;
  }
  int written() const { return written_; }

 private:
  std::filesystem::path dir_;
  std::set<std::uint64_t> frames_;
  std::uint64_t every_;
  std::uint64_t first_;  // the first retrace of the recording window
  std::optional<NearestScaler> scaler_;
  IndexedImage display_, scaled_;
  RgbImage image_;
  int written_ = 0;
};

}  // namespace

void add_frames_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::vector<std::string> at;
    std::uint64_t every = 0;
    int scale = 0;
    std::string output;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("frames", "Write PNG images of the display at virtual times");
  args->run.add_to(*command);
  args->run.add_recording_window_to(*command);
  command->add_option("--at", args->at, "Virtual times in seconds")->delimiter(',');
  command->add_option("--every", args->every,
                      "Every N-th display frame (70.086 per second), from --from on")
      ->check(CLI::PositiveNumber);
  command
      ->add_option("--scale", args->scale,
                   "The 4:3 frame of `marquee render --scale N`, 320x240 times N (default: the "
                   "display's own size, 320x200 or 720x400)")
      ->check(CLI::Range(1, 8));
  command->add_option("-o,--output", args->output, "Folder for the PNG files")->required();
  command->callback([args] {
    if (args->at.empty() && args->every == 0) {
      throw OptionError("frames: give --at SECONDS,... or --every N");
    }
    const ShowBlock block = args->run.show.load();
    std::set<std::uint64_t> frames;
    Clock last = 0;
    for (const std::string& t : args->at) {
      const Clock cu = parse_seconds(t, "--at");
      frames.insert(frame_index(cu));
      last = std::max(last, cu);
    }
    // Frames at given times need the run to reach the last of them.
    const HeadlessOptions options = args->run.headless(args->at.empty() ? 0 : last + frame_cu);
    for (const std::string& t : args->at) {
      if (parse_seconds(t, "--at") < options.record_from) {
        throw OptionError("--at " + t + " is before --from " + args->run.from);
      }
    }
    std::error_code error;
    std::filesystem::create_directories(args->output, error);
    if (error) throw OptionError(args->output + ": cannot create the folder: " + error.message());
    FrameWriter writer(args->output, std::move(frames), args->every,
                       frame_index(options.record_from), args->scale);
    const RunEnded ended = run_headless(block, options, &writer);
    std::fprintf(stderr, "marquee: %d frame(s) written to %s (%s)\n", writer.written(),
                 args->output.c_str(), how_it_ended(ended));
  });
}

}  // namespace marquee
