#include <cstdio>
#include <fstream>
#include <memory>

#include "app/commands.hpp"
#include "media/output_path.hpp"
#include "media/wav_file.hpp"
#include "tunes/tune_file.hpp"

namespace marquee {
namespace {

using namespace tunes;

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = staging_path_for(path);
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    if (!out.flush()) {
      discard_staged_output(temporary, path);
      throw std::runtime_error(path.string() + ": cannot be written");
    }
  }
  publish_output(temporary, path);
}

}  // namespace

void add_tune_command(CLI::App& app) {
  struct Arguments {
    std::string input;
    std::string format = "auto";
    int track = 0;
    int channel = 0;
    std::string output;
    std::string wav;
    SpeakerSynthOptions sound;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "tune", "Convert a PLAY string, RTTTL ringtone or MIDI file into a show's note list");
  command->add_option("file", args->input, "Tune file (.mml .play .bas .rtttl .txt .mid .midi)")
      ->required();
  command->add_option("--format", args->format, "Read the file as play, rtttl or midi")
      ->default_val(args->format);
  command
      ->add_option("--track", args->track,
                   "MIDI: take this track (1 is the first; default: the one with most notes)")
      ->check(CLI::PositiveNumber);
  command
      ->add_option("--channel", args->channel,
                   "MIDI: take this channel, 1..16 (10, percussion, only when named)")
      ->check(CLI::Range(1, 16));
  command->add_option("-o,--output", args->output, "Write the note list (tune.toml)");
  command->add_option("--wav", args->wav, "Write the tune as the PC speaker plays it once");
  command->callback([args] {
    TuneOptions options;
    options.format = parse_tune_format(args->format);
    if (args->track > 0) options.midi.track = args->track;
    if (args->channel > 0) options.midi.channel = args->channel;
    const ImportedTune imported = load_tune_file(args->input, options);
    for (const std::string& line : imported.report) {
      std::fprintf(stderr, "marquee: %s\n", line.c_str());
    }
    const Tune& tune = imported.tune;
    const std::uint64_t ticks = tune.total_ticks();
    std::fprintf(stderr, "marquee: %zu notes, %llu ticks (%.2f s)\n", tune.notes.size(),
                 static_cast<unsigned long long>(ticks),
                 static_cast<double>(ticks) * 65536.0 / 1193180.0);
    if (tune.notes.size() > max_song_notes) {
      std::fprintf(stderr, "marquee: warning: a show holds at most %zu notes\n", max_song_notes);
    }
    const std::string toml =
        tune_toml(tune, std::filesystem::path(args->input).filename().string());
    if (!args->output.empty()) {
      write_text_file(args->output, toml);
    } else if (args->wav.empty()) {
      std::fputs(toml.c_str(), stdout);
    }
    if (!args->wav.empty()) {
      HeadlessOptions run;
      run.run_limit = tune_end_cu(tune);
      record_show_wav(make_tune_show(tune), run, args->sound, args->wav);
    }
  });
}

}  // namespace marquee
