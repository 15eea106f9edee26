// The text reader and the command interpreter of the scrolling text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "show/show.hpp"

namespace marquee {

inline constexpr std::uint16_t text_field_bytes = 7000;
// Where the reader rests once it has run off the end of the text field.
inline constexpr std::uint16_t text_index_past_field = text_field_bytes;
// The most parameters one command reads: T g with a pattern of 255 colours.
inline constexpr std::size_t max_command_parameters = 256;

// Where one parameter token lies in the text: its first character and its terminator ("," or
// "]"; text_index_past_field when the field ended first).
struct TokenSpan {
  std::uint16_t start;
  std::uint16_t terminator;
};

// What one command of the text did, as the interpreter carried it out.
struct CommandRecord {
  std::uint16_t start;  // text position of its "["
  std::uint16_t end;    // text position of the last byte it read
  char letter;          // C, M, P, T or S
  char sub_letter;      // 0 for M, which has none
  std::span<const std::uint16_t> parameters;
  std::span<const TokenSpan> tokens;  // one per parameter
  // False when the text field ended inside the command: it was then read but not carried out.
  bool carried_out;
};

// A bracket sequence that is not a command, a literal "[" or the end marker: the reader drops
// part of it and draws the rest as text.
struct SequenceRecord {
  enum class Kind : std::uint8_t {
    unknown_letter,      // "[" and a character that starts nothing: the character is drawn
    partial_end_marker,  // "[E", "[EN" or "[END" broken off: the breaking character is drawn
    unknown_sub_letter,  // C, P, T or S with a character that is none of its sub-letters
  };
  std::uint16_t start;  // text position of its "["
  std::uint16_t end;    // text position of the last byte it read
  Kind kind;
};

// Listings and checks watch the interpreter through this; the show itself runs without one.
class CommandObserver {
 public:
  virtual ~CommandObserver() = default;
  virtual void on_command(const CommandRecord& command) = 0;
  virtual void on_sequence(const SequenceRecord&) {}
};

std::uint8_t next_text_char(Show& show);
// Reads the commands that start at ch; `drawn` becomes the character to draw, or nullopt for
// the end of the text. A command may wait ([S w]).
Task process_commands(Show& show, std::uint8_t ch, CommandObserver* observer,
                      std::optional<std::uint8_t>& drawn);
// The same straight through, for listings and checks of the text outside a live run.
std::optional<std::uint8_t> process_commands(Show& show, std::uint8_t ch);
std::optional<std::uint8_t> process_commands(Show& show, std::uint8_t ch,
                                             CommandObserver* observer);
std::uint16_t read_number(Show& show);
// The same, telling where the token lay.
std::uint16_t read_number(Show& show, TokenSpan& span);

// Whether the last read ran off the end of the text field (which then counts as its end).
bool reader_ran_off_text(const ShowBlock& block);

}  // namespace marquee
