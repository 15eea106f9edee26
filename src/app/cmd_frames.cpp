#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "app/commands.hpp"
#include "app/progress.hpp"
#include "kit/display_image.hpp"
#include "media/output_path.hpp"
#include "media/png_file.hpp"

namespace marquee {
namespace {

// Writes a PNG of the display at chosen retraces.
class FrameWriter : public MachineObserver {
 public:
  FrameWriter(std::filesystem::path dir, std::filesystem::path shown_as,
              std::set<std::uint64_t> frames, std::uint64_t every)
      : dir_(std::move(dir)),
        shown_as_(std::move(shown_as)),
        frames_(std::move(frames)),
        every_(every) {}
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (progress) progress->update(pc.now());
    if (every_ ? k % every_ != 0 : !frames_.contains(k)) return;
    render_display(pc.display(), image_);
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(k));
    write_png(dir_ / name, image_, shown_as_ / name);
    ++written_;
  }
  int written() const { return written_; }
  ProgressLine* progress = nullptr;

 private:
  std::filesystem::path dir_, shown_as_;
  std::set<std::uint64_t> frames_;
  std::uint64_t every_;
  RgbImage image_;
  int written_ = 0;
};

std::string list_of(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

}  // namespace

void add_frames_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::vector<std::string> at;
    std::uint64_t every = 0;
    std::string output;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("frames", "Write PNG images of the display at virtual times");
  args->run.add_to(*command);
  command->add_option("--at", args->at, "Virtual times in seconds, separated by commas");
  command->add_option("--every", args->every, "Every N-th display frame (70.086 per second)")
      ->check(whole_number(1, 1'000'000'000));
  command->add_option("-o,--output", args->output, "Folder for the PNG files")->required();
  add_force_flag(*command, args->force);
  command->callback([args] {
    if (args->at.empty() && args->every == 0) {
      throw OptionError("give --at SECONDS,... or --every N");
    }
    HeadlessOptions options = args->run.headless();
    std::set<std::uint64_t> frames;
    Clock last = 0;
    std::vector<std::string> times;
    for (const std::string& list : args->at) {
      for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(',', from);
        times.push_back(list.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    for (const std::string& t : times) {
      if (t.empty()) throw OptionError("--at: an empty time in '" + list_of(args->at) + "'");
      const Clock cu = seconds_option(t, "--at");
      // A time the run does not reach would give no frame.
      if (!args->run.max_seconds.empty() && cu >= options.run_limit) {
        throw OptionError("--at " + t + " is not before --max-seconds " + args->run.max_seconds +
                          "; that frame would never be shown");
      }
      frames.insert(frame_index(cu));
      last = std::max(last, cu);
    }
    // Frames at given times need the run to reach the last of them.
    if (!args->at.empty() && args->run.max_seconds.empty() && options.key_times.empty()) {
      options.run_limit = std::max(options.run_limit, last + frame_cu);
    }
    StagedOutput output(args->output, {OutputKind::frame_folder, args->force, false});
    const ShowBlock block = args->run.show.load();
    FrameWriter writer(output.path(), output.target(), frames, args->every);
    ProgressLine progress("frames", options.run_limit);
    writer.progress = &progress;
    const RunEnded ended = run_headless(block, options, &writer);
    progress.clear();
    // The show may end before a time asked for.
    const auto asked = static_cast<int>(frames.size());
    if (writer.written() == 0) {
      throw OptionError("no frame to write: the show ended before the first time asked for");
    }
    output.commit();
    if (!args->every && writer.written() < asked) {
      warn("frames", std::to_string(asked - writer.written()) + " of the " + std::to_string(asked) +
                         " times asked for come after the show's end");
    }
    tell("frames", std::to_string(writer.written()) + " frame(s) written to " + output.name() +
                       " (" + how_it_ended(ended) + ")");
  });
}

}  // namespace marquee
