// The show's tune as a file of notes. Each format has a loader behind one small interface, so
// that other formats can join the table in tune_file.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace marquee {

class TuneFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One note as the song area stores it.
struct SongNote {
  std::uint8_t octave = 0;
  std::uint8_t pitch = 0;      // high nibble semitone + 1 (0 and 13..15 rest), low articulation
  std::uint16_t duration = 0;  // 48 per timer tick
};

struct Tune {
  std::vector<SongNote> notes;
  std::vector<int> lines;           // the source line of each note, 0 where the format has none
  std::vector<std::string> report;  // what a conversion changed or left out
  // What the author should know, with the code check reports it under: "tune-cut",
  // "tune-silence" or "tune-file".
  struct Warning {
    std::string code;
    std::string message;
  };
  std::vector<Warning> warnings;
};

// How a tune file is read into a show: the MIDI track or channel, and the limits.
struct TuneSettings {
  std::optional<int> track;
  std::optional<int> channel;
  std::optional<std::size_t> max_notes;
  std::optional<double> max_seconds;
};

using TuneLoader = Tune (*)(const std::filesystem::path& path, const TuneSettings& settings);

struct TuneFormat {
  std::string_view extension;  // ".toml"
  std::string_view description;
  TuneLoader load;
};

std::span<const TuneFormat> tune_formats();

// Loads the tune with the loader of its extension ("song.mid.gz" as "song.mid"). A tune of more
// notes than the song area holds, or beyond the settings' limits, is cut at a note boundary,
// with a warning. Throws TuneFileError naming the file (and the line) of the fault.
Tune load_tune(const std::filesystem::path& path, const TuneSettings& settings = {});

// tune.toml, the format that extract writes: every note exactly as stored.
Tune parse_tune_toml(std::string_view text, const std::string& name);
std::string write_tune_toml(std::span<const SongNote> notes);

}  // namespace marquee
