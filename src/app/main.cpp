// marquee: plays DOS-era VGA advertisement shows on an emulated PC.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "media/builtin_show.hpp"
#include "media/display_image.hpp"
#include "media/headless_run.hpp"
#include "media/png_file.hpp"
#include "media/show_file.hpp"
#include "media/trace_writer.hpp"
#include "media/wav_file.hpp"

namespace marquee {

ShowBlock ShowSource::load() const {
  ShowBlock block;
  if (path.empty()) {
    block = make_builtin_show();
  } else {
    LoadedShow loaded = load_show_file(path);
    for (const std::string& warning : loaded.warnings) {
      std::fprintf(stderr, "marquee: warning: %s\n", warning.c_str());
    }
    block = loaded.block;
  }
  for (const std::string& assignment : overrides) apply_field_override(block, assignment);
  return block;
}

namespace {

// Options that every command that runs a show shares.
struct RunArguments {
  ShowSource show;
  std::vector<std::string> key_at;
  std::string max_seconds;

  void add_to(CLI::App& command) {
    command.add_option("show", show.path,
                       "Show file (DOS executable or block); built-in show if omitted");
    command.add_option("--key-at", key_at,
                       "Press a key at this virtual time in seconds (repeatable)");
    command.add_option("--max-seconds", max_seconds,
                       "Stop the run at this virtual time (default 60 when no key is pressed)");
    command.add_option("--set", show.overrides,
                       "Override a byte or word field before the run: FIELD=VALUE (repeatable)");
  }

  HeadlessOptions headless() const {
    HeadlessOptions options;
    for (const std::string& k : key_at) options.key_times.push_back(parse_seconds(k, "--key-at"));
    if (!max_seconds.empty()) {
      options.run_limit = parse_seconds(max_seconds, "--max-seconds");
    } else {
      options.run_limit = options.key_times.empty() ? 60 * second_cu : never_cu;
    }
    return options;
  }
};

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

const char* how_it_ended(const RunEnded& ended) {
  return ended.why == RunEnded::Why::terminated ? "the show ended" : "the time limit was reached";
}

int trace_command(const RunArguments& args, const std::string& output) {
  const ShowBlock block = args.show.load();
  const HeadlessOptions options = args.headless();
  std::FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "w");
  if (!out) throw OptionError(output + ": cannot be written");
  RunEnded ended;
  {
    TraceWriter trace(out);
    ended = run_headless(block, options, &trace);
  }
  if (out != stdout && std::fclose(out) != 0) throw OptionError(output + ": write error");
  if (output != "-")
    std::fprintf(stderr, "marquee: trace written to %s (%s)\n", output.c_str(),
                 how_it_ended(ended));
  return 0;
}

int frames_command(const RunArguments& args, const std::vector<std::string>& at,
                   std::uint64_t every, const std::string& output) {
  if (at.empty() && every == 0) throw OptionError("frames: give --at SECONDS,... or --every N");
  const ShowBlock block = args.show.load();
  HeadlessOptions options = args.headless();
  std::set<std::uint64_t> frames;
  Clock last = 0;
  for (const std::string& t : at) {
    const Clock cu = parse_seconds(t, "--at");
    frames.insert(frame_index(cu));
    last = std::max(last, cu);
  }
  // Frames at given times need the run to reach the last of them.
  if (!at.empty() && args.max_seconds.empty() && options.key_times.empty()) {
    options.run_limit = std::max(options.run_limit, last + frame_cu);
  }
  std::error_code error;
  std::filesystem::create_directories(output, error);
  if (error) throw OptionError(output + ": cannot create the folder: " + error.message());
  FrameWriter writer(output, std::move(frames), every);
  const RunEnded ended = run_headless(block, options, &writer);
  std::fprintf(stderr, "marquee: %d frame(s) written to %s (%s)\n", writer.written(),
               output.c_str(), how_it_ended(ended));
  return 0;
}

int wav_command(const RunArguments& args, const SpeakerSynthOptions& sound,
                const std::string& output) {
  const ShowBlock block = args.show.load();
  const WavRecording recording = record_show_wav(block, args.headless(), sound, output);
  std::fprintf(stderr, "marquee: %.3f s of sound at %d Hz written to %s (%s)\n",
               static_cast<double>(recording.samples) / sound.sample_rate, sound.sample_rate,
               output.c_str(), how_it_ended(recording.ended));
  return 0;
}

}  // namespace
}  // namespace marquee

int main(int argc, char** argv) {
  using namespace marquee;
  CLI::App app{"marquee: plays DOS-era VGA advertisement shows on an emulated PC"};
  app.require_subcommand(1);

  RunArguments trace_args;
  std::string trace_output;
  CLI::App* trace = app.add_subcommand("trace", "Write the machine trace of a run (JSON lines)");
  trace_args.add_to(*trace);
  trace->add_option("-o,--output", trace_output, "Trace file, or - for standard output")
      ->required();

  RunArguments frames_args;
  std::vector<std::string> frames_at;
  std::uint64_t frames_every = 0;
  std::string frames_output;
  CLI::App* frames =
      app.add_subcommand("frames", "Write PNG images of the display at virtual times");
  frames_args.add_to(*frames);
  frames->add_option("--at", frames_at, "Virtual times in seconds")->delimiter(',');
  frames->add_option("--every", frames_every, "Every N-th display frame (70.086 per second)")
      ->check(CLI::PositiveNumber);
  frames->add_option("-o,--output", frames_output, "Folder for the PNG files")->required();

  RunArguments wav_args;
  SpeakerSynthOptions wav_sound;
  std::string wav_output;
  CLI::App* wav = app.add_subcommand("wav", "Write the PC speaker's sound of a run to a WAV file");
  wav_args.add_to(*wav);
  wav->add_option("--rate", wav_sound.sample_rate, "Sample rate in Hz (16-bit mono)")
      ->default_val(wav_sound.sample_rate)
      ->check(CLI::Range(SpeakerSynth::min_sample_rate, SpeakerSynth::max_sample_rate));
  wav->add_flag("--speaker-cone", wav_sound.speaker_cone,
                "Colour the sound like the small speaker of a PC case");
  wav->add_option("-o,--output", wav_output, "WAV file")->required();

  ShowSource info_show;
  bool info_fields = false;
  CLI::App* info =
      app.add_subcommand("info", "Describe a show: effects, cycling, scroller, fonts, tune, text");
  info->add_option("show", info_show.path, "Show file; built-in show if omitted");
  info->add_option("--set", info_show.overrides, "Override a byte or word field: FIELD=VALUE");
  info->add_flag("--fields", info_fields, "List the fields of the show block instead");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  try {
    if (*trace) return trace_command(trace_args, trace_output);
    if (*frames) return frames_command(frames_args, frames_at, frames_every, frames_output);
    if (*wav) return wav_command(wav_args, wav_sound, wav_output);
    if (*info) {
      print_info(info_show.load(), info_show.display_name(), info_fields, stdout);
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marquee: %s\n", e.what());
    return 1;
  }
  return 0;
}
