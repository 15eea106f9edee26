/*
 * Registers the frames command, which plays a show headless and saves chosen display frames as PNG
 * files. The callback turns the times of --at into frame numbers and checks them against the
 * limits of the run, then hands them to a FrameWriter. That observer is called at each retrace
 * start, picks the wanted ones and writes them into the staged folder. The folder is committed
 * only if at least one frame was written.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "app/commands.hpp"
#include "app/progress.hpp"
#include "formats/nearest_scaler.hpp"
#include "formats/output_path.hpp"
#include "formats/png_file.hpp"
#include "kit/display_image.hpp"

namespace marquee {
namespace {

// Writes a PNG of the display at chosen retraces: at the display's own size, or scaled into the
// frame of a render (the same pixels as `marquee render` writes at that scale).
class FrameWriter : public MachineObserver {
 public:
  FrameWriter(std::filesystem::path dir, std::filesystem::path shown_as,
              std::set<std::uint64_t> frames, std::uint64_t every, std::uint64_t first,
              std::optional<FrameShape> shape)
      : dir_(std::move(dir)),
        shown_as_(std::move(shown_as)),
        frames_(std::move(frames)),
        every_(every),
        first_(first) {
    // Without a shape the scaler stays empty, and on_retrace_start takes that as the sign to write
    // the display at its own size.
    if (shape) {
      scaler_.emplace(shape->width, shape->height);
      scaled_aspect_ = shape->aspect;
    }
  }
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    // Comes before the selection, so the progress line also moves during retraces that give no
    // picture.
    if (progress) progress->update(pc.now());
    // The first test also keeps k - first_ from wrapping below zero. With first_ 100 and every_ 30
    // the frames 100, 130 and 160 are taken; the set of frames is consulted only when every_ is 0.
    if (k < first_ || (every_ ? (k - first_) % every_ != 0 : !frames_.contains(k))) return;
    capture_display(pc.display(), display_);
    const std::string name = frame_file_name(k);
    if (scaler_) {
      scaler_->scale(display_, scaled_);
      write_png(dir_ / name, scaled_, scaled_aspect_, shown_as_ / name);
    } else {
      // The pixel aspect depends on the width just captured, since the display can be 320x200 or
      // 720x400.
      write_png(dir_ / name, display_, display_pixel_aspect(display_.width), shown_as_ / name);
    }
    // Counted after the write, so a write that throws is not counted.
    ++written_;
  }
  int written() const { return written_; }
  // Not owned, and may be null. The caller sets it after construction, and the line must outlive
  // the run.
  ProgressLine* progress = nullptr;

 private:
  std::filesystem::path dir_, shown_as_;
  std::set<std::uint64_t> frames_;
  std::uint64_t every_;
  std::uint64_t first_;  // the first retrace of the recording window
  std::optional<NearestScaler> scaler_;
  PixelAspect scaled_aspect_;  // of a render's frame
  IndexedImage display_, scaled_;
  int written_ = 0;
};

// Puts repeated --at options back into one list for the error message: "0.5,1" and "2" become
// "0.5,1,2".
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
    int scale = 0;
    bool square_pixels = false;
    std::string output;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("frames", "Write PNG images of the display at virtual times");
  args->run.add_to(*command);
  args->run.add_recording_window_to(*command);
  command->add_option("--at", args->at, "Virtual times in seconds, separated by commas");
  command
      ->add_option("--every", args->every,
                   "Every N-th display frame (70.086 per second), from --from on")
      ->check(whole_number(1, 1'000'000'000));
  CLI::Option* scale =
      command
          ->add_option("--scale", args->scale,
                       "The frame of `marquee render --scale N`, 320x200 times N with 5:6 "
                       "pixels (default: the display's own size, 320x200 or 720x400)")
          ->check(whole_number(1, 8));
  command
      ->add_flag("--square-pixels", args->square_pixels,
                 "With --scale: the square-pixel frame of `marquee render --square-pixels`, "
                 "320x240 times N")
      ->needs(scale);
  command->add_option("-o,--output", args->output, "Folder for the PNG files")->required();
  add_force_flag(*command, args->force);
  command->callback([args] {
    // An interval of 0 means that --every was not given, as the option accepts only 1 and up.
    if (args->at.empty() && args->every == 0) {
      throw OptionError("give --at SECONDS,... or --every N");
    }
    std::set<std::uint64_t> frames;
    Clock last = 0;
    std::vector<std::string> times;
    for (const std::string& list : args->at) {
      for (std::size_t from = 0;;) {
        const std::size_t comma = list.find(',', from);
        // For the last piece comma is npos, and substr cuts the huge count down to the rest of the
        // string. Empty pieces are kept, so "1,,2" yields three entries and the loop below can
        // reject the middle one.
        times.push_back(list.substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
    for (const std::string& t : times) {
      if (t.empty()) throw OptionError("--at: an empty time in '" + list_of(args->at) + "'");
      last = std::max(last, seconds_option(t, "--at"));
    }
    // Frames at given times need the run to reach the last of them.
    const HeadlessOptions options = args->run.headless(times.empty() ? 0 : last + frame_cu);
    // Without a limit from the user there is nothing to compare with, as the run was made long
    // enough for the last time above.
    const bool limited = !args->run.max_seconds.empty() || !args->run.to.empty();
    // A second pass is needed because run_limit and record_from are known only after headless(),
    // which itself needs the last time.
    for (const std::string& t : times) {
      const Clock cu = seconds_option(t, "--at");
      // A time the run does not reach, or does not record, would give no frame.
      if (limited && cu >= options.run_limit) {
        throw OptionError("--at " + t + " is not before " +
                          (args->run.to.empty() ? "--max-seconds " + args->run.max_seconds
                                                : "--to " + args->run.to) +
                          "; that frame would never be shown");
      }
      if (cu < options.record_from) {
        throw OptionError("--at " + t + " is before --from " + args->run.from);
      }
      // Times that fall in the same frame merge in the set, so they give one file and count once
      // in the number asked for.
      frames.insert(frame_index(cu));
    }
    StagedOutput output(args->output, {OutputKind::frame_folder, args->force, false});
    const ShowBlock block = args->run.show.load();
    FrameWriter writer(
        output.path(), output.target(), frames, args->every, frame_index(options.record_from),
        args->scale > 0 ? std::optional(frame_shape(args->scale, args->square_pixels))
                        : std::nullopt);
    ProgressLine progress("frames", options.run_limit);
    writer.progress = &progress;
    const RunEnded ended = run_headless(block, options, &writer);
    // Takes the progress line away before any message is printed.
    progress.clear();
    // The show may end before a time asked for.
    const auto asked = static_cast<int>(frames.size());
    // Thrown before the commit, so a run without a picture does not put an empty folder in place.
    if (writer.written() == 0) {
      throw OptionError("no frame to write: the show ended before the first time asked for");
    }
    output.commit();
    // Applies to --at alone, as --every asks for no fixed number. Five frames asked for and three
    // written give "2 of the 5".
    if (!args->every && writer.written() < asked) {
      warn("frames", std::to_string(asked - writer.written()) + " of the " + std::to_string(asked) +
                         " times asked for come after the show's end");
    }
    tell("frames", std::to_string(writer.written()) + " frame(s) written to " + output.name() +
                       " (" + how_it_ended(ended) + ")");
  });
}

}  // namespace marquee
