/*
 * Turns a tune file into the song area's notes and writes such notes back as TOML. The file's
 * extension picks the loader: TOML is parsed and checked here, while the other formats go through
 * the tunes library and are then packed into the same note form. Both ways hold the tune to the
 * same length settings and return a list of source lines that runs parallel to the notes. Failures
 * to open, read or recognise a file are thrown as TuneFileError.
 */
#include "authoring/tune_file.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tunes/tune_file.hpp"

namespace marquee {
namespace {

// In both tables the index is the semitone, so they must keep the same order and length. A stored
// pitch holds that index plus one, which leaves 0 free for a rest.
constexpr std::array<std::string_view, 12> sharp_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                          "F#", "G",  "G#", "A",  "A#", "B"};
constexpr std::array<std::string_view, 12> flat_names = {"C",  "Db", "D",  "Eb", "E",  "F",
                                                         "Gb", "G",  "Ab", "A",  "Bb", "B"};

// Semitone 0..11 of a note name (C, C#, Db, ... B; any letter case), or -1.
int semitone_of(std::string_view name) {
  // Only the first letter is raised, because the flat sign in the tables is a small b: "db"
  // becomes "Db" and is found at 1.
  std::string upper(name);
  if (!upper.empty())
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
  for (std::size_t i = 0; i < 12; ++i) {
    if (upper == sharp_names[i] || upper == flat_names[i]) return static_cast<int>(i);
  }
  return -1;
}

// Shared by both loaders, so that a TOML tune and a converted one are cut by the same settings.
tunes::TuneLimits limits_of(const TuneSettings& settings) {
  tunes::TuneLimits limits;
  limits.max_notes = settings.max_notes;
  limits.max_seconds = settings.max_seconds;
  limits.notes_option = "max_notes";
  limits.seconds_option = "max_seconds";
  return limits;
}

// The notes are stored as they are; a tune too long for the song area keeps its beginning.
Tune load_toml(const std::filesystem::path& path, const TuneSettings& settings) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TuneFileError(path.string() + ": cannot be opened");
  std::stringstream text;
  text << in.rdbuf();
  Tune tune = parse_tune_toml(text.str(), path.string());
  // These two lists serve only to plan the cut. The division drops part ticks here, while the
  // notes keep their exact durations.
  std::vector<std::uint32_t> ticks;
  std::vector<std::uint8_t> tied;
  for (std::size_t i = 0; i < tune.notes.size(); ++i) {
    const SongNote& note = tune.notes[i];
    ticks.push_back(note.duration / tunes::duration_per_tick);
    const bool sounding = (note.pitch >> 4) >= 1 && (note.pitch >> 4) <= 12;
    // A note with articulation 0 has no silent part, so it runs into a following note of the same
    // pitch and octave. Pitch 0xA0 before 0xA5 in one octave is tied, whatever the second one's
    // articulation; a rest or the last note never is.
    tied.push_back(sounding && (note.pitch & 0x0F) == 0 && i + 1 < tune.notes.size() &&
                   tune.notes[i + 1].pitch >> 4 == note.pitch >> 4 &&
                   tune.notes[i + 1].octave == note.octave);
  }
  const tunes::TuneCut cut = tunes::plan_tune_cut(ticks, tied, limits_of(settings));
  if (cut.warning) {
    // Notes and lines are cut together, since entry i of one belongs to entry i of the other.
    tune.notes.resize(cut.keep);
    tune.lines.resize(cut.keep);
    tune.warnings.push_back({"tune-cut", *cut.warning});
  }
  return tune;
}

// PLAY strings, RTTTL ringtones and MIDI files, converted note by note into the song area's
// form; what the conversion had to change is told on stderr.
Tune load_converted(const std::filesystem::path& path, const TuneSettings& settings) {
  tunes::ImportedTune imported;
  tunes::TuneOptions options;
  options.midi.track = settings.track;
  options.midi.channel = settings.channel;
  options.limits = limits_of(settings);
  try {
    imported = tunes::load_tune_file(path, options);
  } catch (const std::exception& e) {
    // Whatever the library throws is turned into the one error type that callers of load_tune have
    // to catch.
    throw TuneFileError(e.what());
  }
  Tune tune;
  tune.report = std::move(imported.report);
  for (tunes::TuneWarning& warning : imported.warnings) {
    tune.warnings.push_back({std::move(warning.code), std::move(warning.message)});
  }
  for (const tunes::TuneNote& note : imported.tune.notes) {
    SongNote stored;
    stored.octave = note.is_rest() ? 0 : note.octave;
    // The high four bits hold the semitone plus one and the low four the articulation: an A
    // (semitone 9) with articulation 2 is stored as 0xA2. A rest becomes 0 throughout.
    stored.pitch = static_cast<std::uint8_t>(
        note.is_rest() ? 0 : (note.semitone + 1) << 4 | (note.articulation & 0x0F));
    stored.duration = static_cast<std::uint16_t>(note.ticks * 48);
    tune.notes.push_back(stored);
    // A converted note has no line in a TOML file; the 0 keeps the list as long as the notes.
    tune.lines.push_back(0);
  }
  return tune;
}

// Extensions are written in small letters with their dot, as load_tune compares them. A new format
// needs only a row here: the lookup and the list in the error message both read this table.
constexpr TuneFormat formats[] = {
    {".toml", "a list of notes: octave, note name or rest, articulation, length in ticks",
     load_toml},
    {".mml", "a PLAY string (GW-BASIC and QBasic music macro language)", load_converted},
    {".play", "a PLAY string", load_converted},
    {".bas", "the PLAY statements of a BASIC program", load_converted},
    {".rtttl", "an RTTTL ringtone", load_converted},
    {".mid", "a MIDI file", load_converted},
    {".midi", "a MIDI file", load_converted},
};

}  // namespace

std::span<const TuneFormat> tune_formats() {
  return formats;
}

Tune load_tune(const std::filesystem::path& path, const TuneSettings& settings) {
  std::filesystem::path named = path;
  // The suffix is taken off a copy, just to find the format: "song.MID.gz" is looked up as ".mid",
  // but the loader gets the whole path.
  if (named.extension() == ".gz") named.replace_extension();
  std::string extension = named.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const TuneFormat& format : formats) {
    if (format.extension == extension) return format.load(path, settings);
  }
  std::string known;
  for (const TuneFormat& format : formats)
    known += std::string(known.empty() ? "" : ", ") + std::string(format.extension);
  throw TuneFileError(path.string() + ": no tune format for '" + extension +
                      "' files (known: " + known + ")");
}

// Checks every note before storing it, and stops at the first mistake with the name, line and
// column in front of the message. A text without 'notes' gives an empty tune, not an error.
Tune parse_tune_toml(std::string_view text, const std::string& name) {
  toml::table root;
  try {
    root = toml::parse(text, name);
  } catch (const toml::parse_error& e) {
    throw TuneFileError(name + ":" + std::to_string(e.source().begin.line) + ":" +
                        std::to_string(e.source().begin.column) + ": " +
                        std::string(e.description()));
  }
  const auto place = [&](const toml::node& node) {
    return name + ":" + std::to_string(node.source().begin.line) + ":" +
           std::to_string(node.source().begin.column) + ": ";
  };
  for (const auto& [key, value] : root) {
    if (key.str() != "notes") {
      throw TuneFileError(place(value) + "unknown key '" + std::string(key.str()) +
                          "' (a tune file holds 'notes')");
    }
  }
  Tune tune;
  const toml::node* notes_node = root.get("notes");
  if (!notes_node) return tune;
  const toml::array* notes = notes_node->as_array();
  if (!notes) throw TuneFileError(place(*notes_node) + "'notes' must be a list of notes");
  for (std::size_t i = 0; i < notes->size(); ++i) {
    const toml::node& node = *notes->get(i);
    const toml::table* note = node.as_table();
    const std::string where = place(node) + "note " + std::to_string(i) + ": ";
    if (!note)
      throw TuneFileError(where +
                          "a note is a table such as { octave = 4, note = \"A\", ticks = 4 }");
    for (const auto& [key, value] : *note) {
      static constexpr std::string_view known[] = {"octave", "note",     "articulation",
                                                   "ticks",  "duration", "code"};
      if (std::ranges::find(known, key.str()) == std::end(known)) {
        throw TuneFileError(where + "unknown key '" + std::string(key.str()) + "'");
      }
    }
    // A missing key gives the fallback, which is not checked against the range; a key that is
    // present must be a whole number from 0 to max. The casts below rely on that bound.
    const auto number = [&](std::string_view key, std::int64_t max, std::int64_t fallback) {
      const toml::node* value = note->get(key);
      if (!value) return fallback;
      // Asked of a float, toml++ would convert it to an integer unchecked: integers only.
      const std::optional<std::int64_t> v =
          value->is_integer() ? value->value<std::int64_t>() : std::nullopt;
      if (!v || *v < 0 || *v > max) {
        throw TuneFileError(where + std::string(key) + " must be a whole number from 0 to " +
                            std::to_string(max));
      }
      return *v;
    };
    const std::optional<std::string> pitch = (*note)["note"].value<std::string>();
    if (!pitch) throw TuneFileError(where + "note must name a note (C, C#, Db, ... B) or \"rest\"");
    const bool rest = *pitch == "rest";
    const int semitone = rest ? -1 : semitone_of(*pitch);
    if (!rest && semitone < 0) {
      throw TuneFileError(where + "'" + *pitch + "' is no note name (C, C#, Db, ... B, or rest)");
    }
    if (!rest && !note->contains("octave")) throw TuneFileError(where + "a note needs its octave");
    // The two are equal when both keys are there or neither is, so exactly one gets past.
    if (note->contains("ticks") == note->contains("duration")) {
      throw TuneFileError(where +
                          "give its length as ticks or as duration (48 per tick), not both");
    }
    SongNote stored;
    stored.octave = static_cast<std::uint8_t>(number("octave", 255, 0));
    const auto articulation = static_cast<int>(number("articulation", 15, 0));
    // For a note this is 1 to 12. A rest has semitone -1, which gives 0 until its own code is
    // read.
    int code = semitone + 1;
    if (rest) {
      code = static_cast<int>(number("code", 15, 0));
      if (code >= 1 && code <= 12) {
        throw TuneFileError(where + "a rest's code is 0, 13, 14 or 15 (1..12 are notes)");
      }
    } else if (note->contains("code")) {
      throw TuneFileError(where + "only a rest has a code");
    }
    stored.pitch = static_cast<std::uint8_t>(code << 4 | articulation);
    // 65535 / 48 is 1365, and 1365 ticks make 65520, so the product still fits the 16-bit
    // duration.
    stored.duration = note->contains("ticks")
                          ? static_cast<std::uint16_t>(number("ticks", 65535 / 48, 0) * 48)
                          : static_cast<std::uint16_t>(number("duration", 65535, 0));
    tune.notes.push_back(stored);
    tune.lines.push_back(static_cast<int>(node.source().begin.line));
  }
  return tune;
}

// Writes what parse_tune_toml reads back into the same notes. Values that the parser fills in as 0
// are left out, so pitch 0 in octave 0 is just a rest with its length.
std::string write_tune_toml(std::span<const SongNote> notes) {
  std::ostringstream out;
  out << "# The tune: one note per line, played in order and looped.\n"
         "# octave 0..8 (3 holds middle C); note C, C#, D, ... B, or \"rest\"; articulation\n"
         "# 0..10, how much of the note is silent (0 none, 10 all but the shortest sound);\n"
         "# ticks: the length in timer ticks (18.2 a second), or duration in 48ths of a tick.\n"
         "notes = [\n";
  for (const SongNote& note : notes) {
    const int code = note.pitch >> 4, articulation = note.pitch & 15;
    // Codes 13 to 15 also count as rests and are written out: pitch 0xD2 becomes a rest with code
    // 13 and articulation 2.
    const bool rest = code == 0 || code > 12;
    out << "  { ";
    // The parser demands an octave for a note but takes 0 for a rest without one, so only a rest
    // in octave 0 can omit it.
    if (!rest || note.octave != 0) out << "octave = " << int{note.octave} << ", ";
    out << "note = \"" << (rest ? "rest" : sharp_names[static_cast<std::size_t>(code - 1)])
        << "\", ";
    if (rest && code != 0) out << "code = " << code << ", ";
    if (articulation != 0) out << "articulation = " << articulation << ", ";
    // Ticks are used only when nothing is lost: 192 is written as 4 ticks, while 100 stays a
    // duration of 100.
    if (note.duration % 48 == 0) {
      out << "ticks = " << note.duration / 48;
    } else {
      out << "duration = " << note.duration;
    }
    out << " },\n";
  }
  out << "]\n";
  return out.str();
}

}  // namespace marquee
