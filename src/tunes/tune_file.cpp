/*
 * Turns a tune file into a list of notes and writes a tune out as a text note list. load_tune_file
 * runs the whole path: the file is read and, when gzipped, unpacked; the format comes from the
 * options or is detected; the matching converter makes the tune, which is then cut to the limits
 * and searched for long silences. Two names travel with the bytes: the path as given, used in
 * messages, and the one the format is recognised by.
 */
#include "tunes/tune_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <vector>

#include "formats/gzip_data.hpp"

namespace marquee::tunes {
namespace {

// Far beyond any tune, small enough to read whole.
constexpr std::uintmax_t max_tune_file_bytes = 16u << 20;

std::string lower(std::string text) {
  // tolower is defined only for unsigned char values and EOF, so a byte above 0x7F must not reach
  // it as a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Looks for a name and settings, each ended by a colon, on the first line that is not blank:
// "Song:d=4,o=5:8c" passes with the settings "d=4,o=5". The search for the second colon runs
// through the whole text, but a line break is not among the characters allowed in settings, so
// both colons must be on one line. Empty settings pass.
bool has_rtttl_shape(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  const std::size_t line_end = std::min(text.find('\n', start), text.size());
  const std::size_t first = text.find(':', start);
  if (first == std::string_view::npos || first > line_end) return false;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view settings = text.substr(first + 1, second - first - 1);
  return std::all_of(settings.begin(), settings.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '=' || c == ',' || c == ' ' ||
           c == '\t';
  });
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw TuneError(path.string() + ": cannot be read: " + error.message());
  // Checked before the buffer is allocated, so that a huge file is refused without taking memory
  // for it.
  if (size > max_tune_file_bytes) {
    throw TuneError(path.string() + ": " + std::to_string(size) +
                    " bytes is too large for a tune file");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that has shrunk since its size was taken fails here instead of ending in zero bytes. An
  // empty file passes and gives no bytes.
  if (!in || in.gcount() != static_cast<std::streamsize>(bytes.size())) {
    throw TuneError(path.string() + ": cannot be read");
  }
  return bytes;
}

// TOML strings are UTF-8; text from old files that is not is taken as Latin-1.
std::string toml_string(std::string_view text) {
  // One malformed sequence makes the whole text count as Latin-1. The lead byte gives the length:
  // 0xC3 0xA9 passes as two bytes, while 0xE9 as the last byte fails because it calls for two
  // more.
  const auto valid_utf8 = [&] {
    for (std::size_t i = 0; i < text.size();) {
      const auto c = static_cast<unsigned char>(text[i]);
      const std::size_t length = c < 0x80         ? 1
                                 : (c >> 5) == 6  ? 2
                                 : (c >> 4) == 14 ? 3
                                 : (c >> 3) == 30 ? 4
                                                  : 0;
      if (length == 0 || i + length > text.size()) return false;
      for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
      }
      i += length;
    }
    return true;
  }();
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !valid_utf8)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace

TuneFormat parse_tune_format(std::string_view name) {
  // Upper and lower case are treated alike, but the error message quotes the name as it was given.
  const std::string key = lower(std::string(name));
  if (key == "auto") return TuneFormat::automatic;
  if (key == "play") return TuneFormat::play;
  if (key == "rtttl") return TuneFormat::rtttl;
  if (key == "midi") return TuneFormat::midi;
  throw TuneError("unknown tune format '" + std::string(name) + "' (play, rtttl, midi or auto)");
}

TuneFormat detect_tune_format(const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t midi_magic[] = {'M', 'T', 'h', 'd'};
  // The size test comes first so that a shorter file is not read past its end.
  if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, midi_magic)) {
    return TuneFormat::midi;
  }
  const std::string extension = lower(path.extension().string());
  if (extension == ".mid" || extension == ".midi") return TuneFormat::midi;
  if (extension == ".rtttl") return TuneFormat::rtttl;
  if (extension == ".mml" || extension == ".play" || extension == ".bas") return TuneFormat::play;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // No file is turned away here: whatever lacks the RTTTL shape, even an empty file, goes to the
  // PLAY converter.
  return has_rtttl_shape(text) ? TuneFormat::rtttl : TuneFormat::play;
}

namespace {

// `named` is the path the format is recognised by, `source` the file's name for messages.
ImportedTune convert(const std::filesystem::path& named, const std::string& source,
                     std::span<const std::uint8_t> bytes, const TuneOptions& options) {
  // A format set in the options wins; content and name are then not looked at.
  const TuneFormat format =
      options.format == TuneFormat::automatic ? detect_tune_format(named, bytes) : options.format;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  switch (format) {
    case TuneFormat::midi:
      return convert_midi(bytes, source, options.midi);
    case TuneFormat::rtttl:
      return convert_rtttl(text, source);
    case TuneFormat::play:
    // detect_tune_format returns midi, rtttl or play, so `automatic` does not reach this switch;
    // its case only completes the list of enum values.
    case TuneFormat::automatic:
      break;
  }
  return convert_play(text, source);
}

}  // namespace

TuneFileBytes read_tune_file_bytes(const std::filesystem::path& path) {
  // `named` starts as the path itself and changes only when the content is gzip, so a file merely
  // called .gz keeps its name.
  TuneFileBytes file{read_file(path), path};
  if (is_gzip(file.bytes)) {
    Gunzipped unpacked = gunzip(file.bytes, max_tune_file_bytes);
    if (unpacked.fault)
      throw TuneError(path.string() + ": gzip-compressed, but " + *unpacked.fault);
    file.bytes = std::move(unpacked.bytes);
    // "song.mid.gz" is recognised as "song.mid".
    if (file.named.extension() == ".gz") file.named.replace_extension();
  }
  return file;
}

ImportedTune load_tune_file(const std::filesystem::path& path, const TuneOptions& options) {
  const TuneFileBytes file = read_tune_file_bytes(path);
  ImportedTune imported = convert(file.named, path.string(), file.bytes, options);
  cut_tune(imported, options.limits);
  // Searched after the cut, so that only silences in the notes kept are reported.
  if (std::optional<std::string> silence = silence_warning(imported.tune)) {
    imported.warnings.push_back({"tune-silence", std::move(*silence)});
  }
  return imported;
}

std::string tune_toml(const Tune& tune, const std::string& source) {
  // The name is escaped although it stands in a comment: a line break in it would end the comment
  // and put the rest into the TOML itself.
  std::string out = "# " + (tune.name.empty() ? std::string("A tune") : toml_string(tune.name));
  if (!source.empty()) out += ", converted from " + source;
  char length[80];
  const std::uint64_t ticks = tune.total_ticks();
  // A tick lasts 65536 / 1193180 s, so 182 ticks are shown as 10.00 s.
  std::snprintf(length, sizeof length, ": %zu notes, %llu ticks (%.2f s).\n", tune.notes.size(),
                static_cast<unsigned long long>(ticks),
                static_cast<double>(ticks) * 65536.0 / 1193180.0);
  out += length;
  out +=
      "# One note per line, played in order and looped: octave 0..8 (3 holds middle C); note C,\n"
      "# C#, D, ... B, or \"rest\"; articulation 0..10, the silent part of the note in tenths\n"
      "# (none when left out); ticks, the length in timer ticks (1193180 / 65536 a second).\n"
      "notes = [\n";
  for (const TuneNote& note : tune.notes) {
    out += "  { ";
    // Rests carry neither octave nor articulation, and an articulation of 0 is left out: a C in
    // octave 3 lasting 9 ticks becomes { octave = 3, note = "C", ticks = 9 }.
    if (!note.is_rest()) out += "octave = " + std::to_string(note.octave) + ", ";
    out += "note = \"";
    out += note_name(note.semitone);
    out += "\", ";
    if (!note.is_rest() && note.articulation != 0) {
      out += "articulation = " + std::to_string(note.articulation) + ", ";
    }
    out += "ticks = " + std::to_string(note.ticks) + " },\n";
  }
  out += "]\n";
  return out;
}

}  // namespace marquee::tunes
