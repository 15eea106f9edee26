/*
 * Adds the tune subcommand, which converts a PLAY string, RTTTL ringtone or MIDI file into a
 * show's note list and can also record it as WAV or play it. The callback reads the file's bytes
 * to settle the format and refuse unusable input, stages the outputs, imports the tune, and then
 * writes the note list and the sound. Playing comes last because it hands over to marquee-play and
 * does not return.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "app/commands.hpp"
#include "formats/output_path.hpp"
#include "formats/wav_file.hpp"
#include "tunes/tune_file.hpp"

namespace marquee {
namespace {

using namespace tunes;

// The run limit as --max-seconds: the decimal rounded up, so that the run reaches `end` and
// stops within a clock unit of it.
std::string seconds_reaching(Clock end) {
  // The fraction has 18 decimals. The remainder times 10^18 can exceed 64 bits, hence the 128-bit
  // type.
  constexpr std::uint64_t fraction_scale = 1'000'000'000'000'000'000ull;
  __extension__ typedef unsigned __int128 Wide;
  const Clock whole = end / second_cu;
  const Wide rest = Wide{end % second_cu} * fraction_scale;
  // Adding second_cu - 1 rounds the division up: a third of a second becomes .333333333333333334,
  // where cutting off would end in 3 and stop the run just short of its end.
  const auto fraction = static_cast<std::uint64_t>((rest + second_cu - 1) / second_cu);
  char text[48];
  // The zero padding keeps the digits in place: 0.0005 s is a fraction of 500000000000000, which
  // would read as .5 without its three leading zeros.
  std::snprintf(text, sizeof text, "%llu.%018llu", static_cast<unsigned long long>(whole),
                static_cast<unsigned long long>(fraction));
  return text;
}

// marquee itself has no SDL: the tune show goes to marquee-play, which plays its sound without
// a window until the tune has played once. The block is handed over in an anonymous memory
// file that the new process inherits, so nothing is left behind however the playing ends.
[[noreturn]] void play_tune(const Tune& tune) {
  const ShowBlock block = make_tune_show(tune);
  const auto image = block.image();
  // No close-on-exec flag is given, so the descriptor stays open in the program started below; the
  // file vanishes when its last user closes it.
  const int fd = memfd_create("marquee-tune", 0);
  if (fd < 0) {
    throw std::runtime_error(std::string("cannot hold the tune: ") + std::strerror(errno));
  }
  // The image is written from first_field on; the bytes in front of it are left out.
  const std::uint8_t* bytes = image.data() + ShowBlock::first_field;
  std::size_t left = image.size() - ShowBlock::first_field;
  // write() may take fewer bytes than asked, so the loop moves on by what was written until
  // nothing is left.
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written <= 0) {
      throw std::runtime_error(std::string("cannot hold the tune: ") + std::strerror(errno));
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  // Opening this path gives a new file description that starts at offset 0, so the descriptor need
  // not be rewound after the writes.
  std::string show = "/proc/self/fd/" + std::to_string(fd);
  std::string limit = seconds_reaching(tune_end_cu(tune));
  // /proc/self/exe finds marquee-play, so the name the user typed is not needed.
  std::string program = "marquee", play = "play", sound_only = "--sound-only",
              max_seconds = "--max-seconds";
  // The argument array wants writable, NUL-terminated strings and a null pointer at its end. It
  // points into the strings above, which must therefore live until the call.
  char* argv[] = {program.data(),     play.data(),  show.data(), sound_only.data(),
                  max_seconds.data(), limit.data(), nullptr};
  run_beside("marquee-play", argv);
}

// PLAY strings and RTTTL are text; a NUL byte says the file is something else altogether, which
// the text readers would otherwise describe as a text without a tune in it.
void refuse_binary_text(const std::string& path, const std::vector<std::uint8_t>& bytes,
                        TuneFormat format) {
  // MIDI is a binary format in which NUL bytes are normal.
  if (format == TuneFormat::midi) return;
  const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  if (nul != bytes.end()) {
    // The offset counts from 0: a NUL after two letters is reported at offset 2.
    throw TuneError(path + ": not a text file (a NUL byte at offset " +
                    std::to_string(nul - bytes.begin()) +
                    "); tune reads PLAY strings, RTTTL ringtones and MIDI files");
  }
}

}  // namespace

void add_tune_command(CLI::App& app) {
  struct Arguments {
    std::string input;
    std::string format = "auto";
    int track = 0;
    int channel = 0;
    std::size_t max_notes = 0;
    double max_seconds = 0;
    std::string output;
    std::string wav;
    bool force = false;
    bool play = false;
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
      ->add_option(
          "--track", args->track,
          "MIDI: take this track (1 is the first; default: the melody, see docs/show-folder.md)")
      ->check(whole_number(1, 65535));
  command
      ->add_option("--channel", args->channel,
                   "MIDI: take this channel, 1..16 (10, percussion, only when named)")
      ->check(whole_number(1, 16));
  command
      ->add_option("--max-notes", args->max_notes,
                   "Keep at most this many notes (a show holds 2491; a longer tune is cut)")
      ->check(whole_number(1, 1'000'000));
  command
      ->add_option("--max-seconds", args->max_seconds,
                   "Keep only the notes that end within this many seconds")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            // strtod stops at the first character it cannot use, so anything left over, as in
            // "12.5s", refuses the text. Writing !(value > 0) instead of value <= 0 also refuses
            // NaN, which compares false with everything; infinity fails the upper bound.
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || !(value > 0) || value > 1e8) {
              return "'" + text + "' is not a number of seconds above 0 (for example 12.5)";
            }
            return {};
          },
          "SECONDS"));
  command->add_option("-o,--output", args->output,
                      "Write the note list (tune.toml; - for standard output)");
  command->add_option("--wav", args->wav,
                      "Write the tune as the PC speaker plays it once (- for standard output)");
  add_force_flag(*command, args->force);
  command->add_flag("--play", args->play,
                    "Hear the tune as the PC speaker plays it once (Ctrl+C stops it)");
  command->callback([args] {
    TuneOptions options;
    options.format = parse_tune_format(args->format);
    // Tracks and channels count from 1, so 0 means not given and leaves the choice to the
    // importer.
    if (args->track > 0) options.midi.track = args->track;
    if (args->channel > 0) options.midi.channel = args->channel;
    // A gzipped tune is known by what it unpacks to.
    const TuneFileBytes file = read_tune_file_bytes(args->input);
    const std::vector<std::uint8_t>& bytes = file.bytes;
    // A format named on the command line wins; detection runs only for "auto".
    const TuneFormat format = options.format == TuneFormat::automatic
                                  ? detect_tune_format(file.named, bytes)
                                  : options.format;
    // This has to wait until the format is known, which for "auto" depends on the file. If both
    // options are given, the message names --track.
    if ((args->track > 0 || args->channel > 0) && format != TuneFormat::midi) {
      throw OptionError(std::string(args->track > 0 ? "--track" : "--channel") +
                        " applies to MIDI files only, and " + args->input + " is not one");
    }
    refuse_binary_text(args->input, bytes, format);
    // An empty file is a run that makes nothing, like an empty tune (rather than a bad file).
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return std::isspace(c); })) {
      // all_of is true for an empty range as well, so a file of no bytes and one of blanks only
      // both end here.
      throw OptionError(args->input + " holds no notes: there is no tune to write");
    }
    // The names are compared as typed, which also catches "-" for both: two outputs cannot share
    // standard output.
    if (!args->output.empty() && args->output == args->wav) {
      throw OptionError("-o and --wav both name " + output_name(args->output) +
                        "; give them different files");
    }
    // Both outputs are checked before anything is read.
    std::optional<StagedOutput> toml_output, wav_output;
    // Each output is staged only if it was asked for; below, the optionals decide what is written.
    if (!args->output.empty())
      toml_output.emplace(args->output, OutputRules{OutputKind::file, args->force, false});
    if (!args->wav.empty())
      wav_output.emplace(args->wav, OutputRules{OutputKind::file, args->force, false});
    if (args->max_notes > 0) options.limits.max_notes = args->max_notes;
    if (args->max_seconds > 0) options.limits.max_seconds = args->max_seconds;
    const ImportedTune imported = load_tune_file(args->input, options);
    for (const std::string& line : imported.report) tell("tune", line);
    for (const TuneWarning& warning : imported.warnings) {
      warn("tune", args->input + ": " + warning.message);
    }
    const Tune& tune = imported.tune;
    // The check above saw only the raw bytes. A file with text in it can still yield no notes, and
    // this throws before either output is committed.
    if (tune.notes.empty()) {
      throw OptionError(args->input + " holds no notes: there is no tune to write");
    }
    const std::uint64_t ticks = tune.total_ticks();
    char summary[96];
    // A tick lasts 65536 / 1193180 s, about 0.0549 s, so 182 ticks print as 10.00 s.
    std::snprintf(summary, sizeof summary, "%zu notes, %llu ticks (%.2f s)", tune.notes.size(),
                  static_cast<unsigned long long>(ticks),
                  static_cast<double>(ticks) * 65536.0 / 1193180.0);
    tell("tune", summary);
    // Only the file name is passed on, not the folders it lies in.
    const std::string toml =
        tune_toml(tune, std::filesystem::path(args->input).filename().string());
    if (toml_output) {
      write_whole_file(toml_output->path(),
                       std::span(reinterpret_cast<const std::uint8_t*>(toml.data()), toml.size()),
                       toml_output->name());
      toml_output->commit();
      if (args->output != "-") tell("tune", "note list written to " + written_output(args->output));
    } else if (args->wav.empty() && !args->play) {
      // The note list is the default result and goes to standard output if no output or playing
      // was asked for. With --wav or --play alone, it is not written at all.
      std::fputs(toml.c_str(), stdout);
    }
    if (wav_output) {
      HeadlessOptions run;
      // The run stops where the tune ends, so the recording holds it once.
      run.run_limit = tune_end_cu(tune);
      record_show_wav(make_tune_show(tune), run, args->sound, *wav_output);
      if (args->wav != "-") tell("tune", "sound written to " + written_output(args->wav));
    }
    // Must stay last: play_tune never returns, so both files have to be finished before it.
    if (args->play) play_tune(tune);
  });
}

}  // namespace marquee
