// RTTTL ringtones: name:d=4,o=6,b=63:8c6,8p,4e.
#include <cctype>
#include <optional>
#include <vector>

#include "tunes/formats.hpp"
#include "tunes/timeline.hpp"

namespace marquee::tunes {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool is_note_length(long n) {
  return n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32 || n == 64;
}

// A piece of the text with the offset of its first character in the whole text, so that
// errors can name line and column.
struct Piece {
  std::string_view text;
  std::size_t offset;

  Piece trimmed() const {
    std::size_t first = 0;
    while (first < text.size() && is_blank(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && is_blank(text[last - 1])) --last;
    return {text.substr(first, last - first), offset + first};
  }
};

std::vector<Piece> split(Piece whole, char separator) {
  std::vector<Piece> pieces;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = whole.text.find(separator, at);
    const std::size_t stop = end == std::string_view::npos ? whole.text.size() : end;
    pieces.push_back({whole.text.substr(at, stop - at), whole.offset + at});
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

class RtttlReader {
 public:
  RtttlReader(std::string_view text, const std::string& source) : text_(text), source_(source) {}

  ImportedTune read() {
    const std::size_t first_colon = text_.find(':');
    const std::size_t second_colon =
        first_colon == std::string_view::npos ? first_colon : text_.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos) {
      fail(text_.size(), "a ringtone has three parts, name:settings:notes");
    }
    const Piece name = Piece{text_.substr(0, first_colon), 0}.trimmed();
    settings(Piece{text_.substr(first_colon + 1, second_colon - first_colon - 1), first_colon + 1});
    const Piece notes_part{text_.substr(second_colon + 1), second_colon + 1};
    // A second ringtone in the same file would show as another colon.
    if (const std::size_t more = notes_part.text.find(':'); more != std::string_view::npos) {
      fail(notes_part.offset + more, "a file holds one ringtone; another one starts here");
    }
    const std::vector<Piece> notes = split(notes_part, ',');
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const Piece note_text = notes[i].trimmed();
      if (note_text.text.empty()) {
        if (i + 1 == notes.size()) break;  // a comma after the last note
        fail(note_text.offset, "an empty note between two commas");
      }
      note(note_text);
    }
    ImportedTune imported = timeline_.to_tune(std::string(name.text));
    imported.report.insert(imported.report.begin(), ignored_.begin(), ignored_.end());
    return imported;
  }

 private:
  [[noreturn]] void fail(std::size_t offset, const std::string& why) const {
    throw TuneError(place(offset) + why);
  }
  std::string place(std::size_t offset) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return source_ + ": line " + std::to_string(line) + ", column " +
           std::to_string(offset - line_start + 1) + ": ";
  }

  // Digits at `at` as a number (saturating), advancing `at`; nothing when there are none.
  static std::optional<long> digits(std::string_view text, std::size_t& at) {
    if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
    long value = 0;
    while (at < text.size() && is_digit(text[at])) {
      value = std::min(value * 10 + (text[at] - '0'), 1'000'000L);
      ++at;
    }
    return value;
  }

  void settings(Piece part) {
    if (part.trimmed().text.empty()) return;
    for (const Piece& raw : split(part, ',')) {
      const Piece item = raw.trimmed();
      const std::size_t equals = item.text.find('=');
      if (equals == std::string_view::npos) {
        fail(item.offset, "a setting is written key=value");
      }
      const std::string key(Piece{item.text.substr(0, equals), item.offset}.trimmed().text);
      const Piece value_text =
          Piece{item.text.substr(equals + 1), item.offset + equals + 1}.trimmed();
      std::size_t at = 0;
      const std::optional<long> value = digits(value_text.text, at);
      const std::string lower_key = key.size() == 1 ? std::string(1, lower(key[0])) : key;
      if (lower_key != "d" && lower_key != "o" && lower_key != "b") {
        ignored_.push_back("setting '" + std::string(item.text) + "' ignored");
        continue;
      }
      if (!value || at != value_text.text.size()) {
        fail(value_text.offset, key + "= needs a whole number");
      }
      if (lower_key == "d") {
        if (!is_note_length(*value)) fail(value_text.offset, length_message(*value));
        default_length_ = static_cast<int>(*value);
      } else if (lower_key == "o") {
        if (*value < min_octave || *value > max_rtttl_octave) {
          fail(value_text.offset, octave_message(*value));
        }
        default_octave_ = static_cast<int>(*value);
      } else {
        if (*value < 1 || *value > max_beats) {
          fail(value_text.offset, "b=" + std::to_string(*value) + " is outside 1.." +
                                      std::to_string(max_beats) + " beats per minute");
        }
        beats_ = static_cast<int>(*value);
      }
    }
  }

  static std::string length_message(long value) {
    return "a length of " + std::to_string(value) + " is none of 1, 2, 4, 8, 16, 32, 64";
  }
  static std::string octave_message(long value) {
    return "octave " + std::to_string(value) + " is outside 1..9 (4 holds A = 440 Hz)";
  }

  // [length] letter [#] [.] [octave] [.]; the dot may stand on either side of the octave.
  void note(Piece item) {
    const std::string_view text = item.text;
    std::size_t at = 0;
    int length = default_length_;
    if (const std::optional<long> given = digits(text, at)) {
      if (!is_note_length(*given)) fail(item.offset, length_message(*given));
      length = static_cast<int>(*given);
    }
    if (at >= text.size()) fail(item.offset + at, "a note letter must follow the length");
    static constexpr std::string_view letters = "cdefgabhp";
    static constexpr int semitones[] = {0, 2, 4, 5, 7, 9, 11, 11, -1};
    const std::size_t letter = letters.find(lower(text[at]));
    if (letter == std::string_view::npos) {
      fail(item.offset + at,
           "'" + std::string(1, text[at]) + "' is not a note (c, d, e, f, g, a, b, h or p)");
    }
    int semitone = semitones[letter];
    ++at;
    if (at < text.size() && text[at] == '#') {
      if (semitone >= 0) ++semitone;  // a sharp on a pause changes nothing
      ++at;
    }
    bool dotted = false;
    if (at < text.size() && text[at] == '.') {
      dotted = true;
      ++at;
    }
    int octave = default_octave_;
    const std::size_t octave_at = at;
    if (const std::optional<long> given = digits(text, at)) {
      if (*given < min_octave || *given > max_rtttl_octave) {
        fail(item.offset + octave_at, octave_message(*given));
      }
      octave = static_cast<int>(*given);
    }
    if (!dotted && at < text.size() && text[at] == '.') {
      dotted = true;
      ++at;
    }
    if (at < text.size()) {
      fail(item.offset + at, "'" + std::string(1, text[at]) + "' after the note");
    }
    // RTTTL octave 4 holds A = 440 Hz, which is the player's octave 3; b# reaches the next.
    int block_octave = octave - 1;
    if (semitone == 12) {
      semitone = 0;
      ++block_octave;
    }
    if (block_octave > max_octave) fail(item.offset, "b# in octave 9 lies above the highest note");
    // Ringtone players sound a note for 90 % of its length, so that repeated notes are heard
    // as such: articulation 1.
    const TuneNote tone = semitone < 0 ? TuneNote{0, TuneNote::rest, 0, 0}
                                       : TuneNote{static_cast<std::uint8_t>(block_octave),
                                                  static_cast<std::uint8_t>(semitone), 1, 0};
    // A beat is a quarter note: 240 / (beats x length) seconds, half as long again dotted.
    const Wide numerator = dotted ? 360 : 240;
    const Wide denominator = static_cast<Wide>(beats_) * static_cast<Wide>(length);
    timeline_.add(tone, subticks_of_seconds(numerator, denominator), place(item.offset));
  }

  static constexpr long min_octave = 1;
  static constexpr long max_rtttl_octave = 9;
  static constexpr long max_beats = 9999;
  std::string_view text_;
  const std::string& source_;
  Timeline timeline_;
  std::vector<std::string> ignored_;
  int default_length_ = 4;
  int default_octave_ = 6;
  int beats_ = 63;
};

}  // namespace

ImportedTune convert_rtttl(std::string_view text, const std::string& source) {
  return RtttlReader(text, source).read();
}

}  // namespace marquee::tunes
