// Tune files of every kind the converters know, and the note list that `marquee tune` writes.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tunes/formats.hpp"
#include "tunes/tune.hpp"

namespace marquee::tunes {

enum class TuneFormat { automatic, play, rtttl, midi };

struct TuneOptions {
  TuneFormat format = TuneFormat::automatic;
  MidiChoice midi;
  TuneLimits limits;
};

// "play", "rtttl", "midi" or "auto". Throws TuneError.
TuneFormat parse_tune_format(std::string_view name);

// By content first (a MIDI file starts with MThd), then by extension: .mid and .midi are MIDI,
// .rtttl is RTTTL, .mml, .play and .bas are PLAY; any other file is RTTTL when its first line
// has the name:settings:notes shape and PLAY otherwise.
TuneFormat detect_tune_format(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes);

// A tune file's bytes, unpacked when it is gzip-compressed, and the name its format is known by
// ("song.mid.gz" as "song.mid"). Throws TuneError naming the file and the system's reason.
struct TuneFileBytes {
  std::vector<std::uint8_t> bytes;
  std::filesystem::path named;
};
TuneFileBytes read_tune_file_bytes(const std::filesystem::path& path);

// Reads and converts a tune file, whatever its format (gzipped too): what a show folder's tune
// is loaded with. The notes always fit a show's song area: at most 255 ticks each, and at most
// 2491 of them, a longer tune cut at a note boundary with a warning (plan_tune_cut), as are
// tunes longer than the limits. Throws TuneError naming the file.
ImportedTune load_tune_file(const std::filesystem::path& path, const TuneOptions& options = {});

// The tune as a tune.toml note list, the form a show folder keeps its tune in (a list of
// notes: octave, note name or rest, articulation, length in ticks); the tune's name and
// `source` go into its opening comment.
std::string tune_toml(const Tune& tune, const std::string& source);

}  // namespace marquee::tunes
