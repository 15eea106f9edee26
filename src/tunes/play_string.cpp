// PLAY strings: the music macro language of GW-BASIC and QBasic.
#include <cctype>
#include <optional>
#include <vector>

#include "tunes/formats.hpp"
#include "tunes/timeline.hpp"

namespace marquee::tunes {
namespace {

struct SourceChar {
  char c;
  std::uint32_t line;
  std::uint32_t column;
};

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
bool is_letter(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
std::string quoted(char c) {
  std::string text = "'";
  text += c;
  return text += '\'';
}
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The command string itself: every character with its place in the file.
std::vector<SourceChar> command_string(std::string_view text) {
  std::vector<SourceChar> chars;
  std::uint32_t line = 1;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view row = text.substr(at, end - at);
    const std::size_t first = row.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || row[first] != '\'') {
      for (std::size_t i = 0; i < row.size(); ++i) {
        chars.push_back({row[i], line, static_cast<std::uint32_t>(i + 1)});
      }
      chars.push_back({' ', line, static_cast<std::uint32_t>(row.size() + 1)});
    }
    at = end + 1;
    ++line;
  }
  return chars;
}

bool keyword_at(std::string_view row, std::size_t at, std::string_view word) {
  if (at + word.size() > row.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (upper(row[at + i]) != word[i]) return false;
  }
  const bool starts = at == 0 || !is_letter(row[at - 1]);
  const bool ends = at + word.size() == row.size() || !is_letter(row[at + word.size()]);
  return starts && ends;
}

struct BasicStrings {
  std::vector<SourceChar> chars;
  std::size_t statements = 0;
  std::vector<std::string> skipped;
};

// The strings of a BASIC program's PLAY "..." statements, in program order, outside other
// strings, REM and ' comments.
BasicStrings basic_play_strings(std::string_view text) {
  BasicStrings found;
  std::uint32_t line = 1;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view row = text.substr(at, end - at);
    bool in_string = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const char c = row[i];
      if (in_string) {
        in_string = c != '"';
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '\'' || keyword_at(row, i, "REM")) {
        break;
      } else if (keyword_at(row, i, "PLAY")) {
        std::size_t j = i + 4;
        while (j < row.size() && (row[j] == ' ' || row[j] == '\t')) ++j;
        if (j < row.size() && row[j] == '"') {
          ++found.statements;
          for (++j; j < row.size() && row[j] != '"'; ++j) {
            found.chars.push_back({row[j], line, static_cast<std::uint32_t>(j + 1)});
          }
          found.chars.push_back({' ', line, static_cast<std::uint32_t>(j + 1)});
          i = j;  // past the closing quote
        } else if (!keyword_at(row, j, "ON") && !keyword_at(row, j, "OFF") &&
                   !keyword_at(row, j, "STOP")) {
          found.skipped.push_back("line " + std::to_string(line) +
                                  ": a PLAY of a string expression was skipped (only "
                                  "PLAY \"...\" with the string written out is converted)");
          i = j - 1;
        }
      }
    }
    at = end + 1;
    ++line;
  }
  return found;
}

class PlayReader {
 public:
  PlayReader(std::vector<SourceChar> chars, const std::string& source)
      : chars_(std::move(chars)), source_(source) {}

  ImportedTune read(std::string name) {
    for (skip_blanks(); at_ < chars_.size(); skip_blanks()) command();
    return timeline_.to_tune(std::move(name));
  }

 private:
  [[noreturn]] void fail(const SourceChar& where, const std::string& why) const {
    throw TuneError(place(where) + why);
  }
  std::string place(const SourceChar& where) const {
    return source_ + ": line " + std::to_string(where.line) + ", column " +
           std::to_string(where.column) + ": ";
  }

  void skip_blanks() {
    while (at_ < chars_.size() && is_blank(chars_[at_].c)) ++at_;
  }
  std::optional<char> peek() {
    skip_blanks();
    if (at_ >= chars_.size()) return std::nullopt;
    return upper(chars_[at_].c);
  }

  // The number after a command letter, which must lie in min..max.
  int number(const SourceChar& command, int min, int max, bool required = true) {
    skip_blanks();
    if (at_ >= chars_.size() || !is_digit(chars_[at_].c)) {
      if (!required) return 0;
      fail(command, std::string(1, upper(command.c)) + " needs a number from " +
                        std::to_string(min) + " to " + std::to_string(max));
    }
    const SourceChar first = chars_[at_];
    long value = 0;
    while (at_ < chars_.size() && is_digit(chars_[at_].c)) {
      value = std::min(value * 10 + (chars_[at_].c - '0'), 1'000'000L);
      ++at_;
    }
    if (value < min || value > max) {
      fail(first, std::to_string(value) + " after " + std::string(1, upper(command.c)) +
                      " is outside " + std::to_string(min) + ".." + std::to_string(max));
    }
    return static_cast<int>(value);
  }

  // Each dot makes the note half as long again, so "A.." lasts 9/4 of A. More than eight
  // dots are refused: no tune means that, and the length would soon grow without bound.
  int dots() {
    int count = 0;
    while (peek() == '.') {
      if (count == max_dots) fail(chars_[at_], "more than 8 dots after one note");
      ++count;
      ++at_;
    }
    return count;
  }

  // A note of 1/length of a whole note, with dots, at the current tempo (quarter notes per
  // minute): 240 x 3^dots / (tempo x length x 2^dots) seconds.
  void play(const SourceChar& where, TuneNote note, int length, int dot_count) {
    Wide numerator = 240;
    Wide denominator = static_cast<Wide>(tempo_) * static_cast<Wide>(length);
    for (int i = 0; i < dot_count; ++i) {
      numerator *= 3;
      denominator *= 2;
    }
    timeline_.add(note, subticks_of_seconds(numerator, denominator), place(where));
  }

  void note(const SourceChar& letter) {
    static constexpr int semitone_of_letter[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    int semitone = semitone_of_letter[upper(letter.c) - 'A'];
    if (const auto modifier = peek(); modifier == '#' || modifier == '+' || modifier == '-') {
      semitone += *modifier == '-' ? -1 : 1;
      ++at_;
    }
    // A flat C and a sharp B reach into the neighbouring octave, as on a keyboard.
    int octave = octave_;
    if (semitone < 0) {
      semitone += 12;
      --octave;
    } else if (semitone > 11) {
      semitone -= 12;
      ++octave;
    }
    if (octave < 0) fail(letter, "C- in octave 0 lies below the lowest note");
    const int length = number(letter, 1, 64, false);
    const int dot_count = dots();
    play(letter,
         TuneNote{static_cast<std::uint8_t>(octave), static_cast<std::uint8_t>(semitone),
                  articulation_, 0},
         length == 0 ? length_ : length, dot_count);
  }

  void command() {
    const SourceChar c = chars_[at_++];
    const char letter = upper(c.c);
    switch (letter) {
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'E':
      case 'F':
      case 'G':
        note(c);
        return;
      case 'N': {
        const int n = number(c, 0, 84);
        const int dot_count = dots();
        const TuneNote tone =
            n == 0 ? rest_note()
                   : TuneNote{static_cast<std::uint8_t>((n - 1) / 12),
                              static_cast<std::uint8_t>((n - 1) % 12), articulation_, 0};
        play(c, tone, length_, dot_count);
        return;
      }
      case 'P': {
        const int length = number(c, 1, 64);
        play(c, rest_note(), length, dots());
        return;
      }
      case 'O':
        octave_ = number(c, 0, 6);
        return;
      // Like BASIC, the octave stays within 0..6.
      case '<':
        if (octave_ > 0) --octave_;
        return;
      case '>':
        if (octave_ < 6) ++octave_;
        return;
      case 'L':
        length_ = number(c, 1, 64);
        return;
      case 'T':
        tempo_ = number(c, 32, 255);
        return;
      case 'M':
        music_mode(c);
        return;
      case 'X':
        fail(c, "X plays a string variable, which only a running BASIC program has");
      case '.':
        fail(c, "a dot must follow a note or a pause");
      default:
        fail(c, quoted(c.c) + " is not a PLAY command");
    }
  }

  void music_mode(const SourceChar& m) {
    const std::optional<char> mode = peek();
    // BASIC's normal and staccato sound 7/8 and 3/4 of the note. The player has tenths: 9/10
    // for 7/8, and 8/10 for 3/4, which, with the player rounding the sounding ticks down, comes
    // closer to 3/4 than 7/10 does for the lengths tunes use.
    switch (mode.value_or(' ')) {
      case 'N':
        articulation_ = 1;
        break;
      case 'L':
        articulation_ = 0;
        break;
      case 'S':
        articulation_ = 2;
        break;
      case 'F':  // foreground and background: how BASIC runs on, not how the tune sounds
      case 'B':
        break;
      default:
        fail(m, "M must be followed by N, L, S, F or B");
    }
    ++at_;
  }

  static TuneNote rest_note() { return TuneNote{0, TuneNote::rest, 0, 0}; }

  static constexpr int max_dots = 8;
  std::vector<SourceChar> chars_;
  std::size_t at_ = 0;
  const std::string& source_;
  Timeline timeline_;
  int octave_ = 4;
  int length_ = 4;
  int tempo_ = 120;
  std::uint8_t articulation_ = 1;  // MN
};

}  // namespace

ImportedTune convert_play(std::string_view text, const std::string& source) {
  if (text.find('\0') != std::string_view::npos) {
    throw TuneError(source + ": binary data, not a PLAY string or a BASIC program");
  }
  BasicStrings basic = basic_play_strings(text);
  std::vector<SourceChar> chars;
  if (basic.statements > 0) {
    chars = std::move(basic.chars);
  } else if (text.find('"') != std::string_view::npos) {
    throw TuneError(source + ": a BASIC program without a PLAY \"...\" statement");
  } else {
    chars = command_string(text);
  }
  ImportedTune imported = PlayReader(std::move(chars), source).read(file_stem(source));
  imported.report.insert(imported.report.begin(), basic.skipped.begin(), basic.skipped.end());
  // A tune of no notes is no tune: said here rather than found as a silent show later.
  if (imported.tune.notes.empty()) {
    std::string why =
        basic.statements > 0 ? "its PLAY statements play nothing" : "the PLAY string plays nothing";
    for (const std::string& line : imported.report) why += "; " + line;
    throw TuneError(source + ": no notes: " + why);
  }
  return imported;
}

}  // namespace marquee::tunes
