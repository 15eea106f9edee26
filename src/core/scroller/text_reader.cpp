#include "scroller/text_reader.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "machine/ranges.hpp"
#include "music/music_player.hpp"
#include "scroller/glyphs.hpp"

namespace marquee {
namespace {

using Parameters = std::span<const std::uint16_t>;
using Effect = void (*)(Show&, Parameters);
using WaitingEffect = Task (*)(Show&, Parameters);

constexpr std::uint8_t low_byte(std::uint16_t value) {
  return static_cast<std::uint8_t>(value);
}

// ---- C: colour cycling ------------------------------------------------------------------------

constexpr std::uint16_t cycle_range_count = 16;

// A range above 15 names no range: the command changes nothing, instead of writing into the
// tables that follow the cycle arrays.
void cycle_all(Show& show, Parameters p) {
  if (p[0] >= cycle_range_count) return;
  ShowBlock& block = show.block;
  block.cycle_first()[p[0]] = low_byte(p[1]);
  block.cycle_last()[p[0]] = low_byte(p[2]);
  block.cycle_direction()[p[0]] = low_byte(p[3]);
  block.cycle_delay()[p[0]] = low_byte(p[4]);
}
void cycle_delay(Show& show, Parameters p) {
  if (p[0] < cycle_range_count) show.block.cycle_delay()[p[0]] = low_byte(p[1]);
}
void cycle_direction(Show& show, Parameters p) {
  if (p[0] < cycle_range_count) show.block.cycle_direction()[p[0]] = low_byte(p[1]);
}
void cycle_first(Show& show, Parameters p) {
  if (p[0] < cycle_range_count) show.block.cycle_first()[p[0]] = low_byte(p[1]);
}
void cycle_last(Show& show, Parameters p) {
  if (p[0] < cycle_range_count) show.block.cycle_last()[p[0]] = low_byte(p[1]);
}

// ---- M: music ---------------------------------------------------------------------------------

void music(Show& show, Parameters p) {
  music_control(show, low_byte(p[0]));
}

// ---- P: palette -------------------------------------------------------------------------------

void palette_colour(Show& show, Parameters p) {
  auto rgb = show.block.rgb_scratch();
  rgb[0] = low_byte(p[1]);
  rgb[1] = low_byte(p[2]);
  rgb[2] = low_byte(p[3]);
  show.services.write_dac(low_byte(p[0]), 1, rgb);
}

// The first entry is a DAC index, a byte: its low 8 bits choose both the entry and the picture
// colour. The entries stop at 255 (the source ends with picture_palette), and a count of 0
// selects the entry and writes none.
void palette_restore(Show& show, Parameters p) {
  const std::uint8_t first = low_byte(p[0]);
  show.services.write_dac(first, p[1], std::span(show.block.picture_palette()).subspan(3u * first));
}

// ---- T: text settings -------------------------------------------------------------------------

void text_font(Show& show, Parameters p) {
  show.block.font_number() = low_byte(p[0]);
  setup_font(show);
}
void text_double(Show& show, Parameters p) {
  show.block.double_height() = low_byte(p[0]);
  setup_font(show);
}
// 16-bit arithmetic: speeds above 3 give steps of 10 and more, which setup_font and the
// scroller take as they come (see there).
void text_speed(Show& show, Parameters p) {
  std::uint16_t step = static_cast<std::uint16_t>(2 * (p[0] + 1));
  if (step == 6) step = 8;
  show.block.scroll_step() = step;
  setup_font(show);
}
void text_colour(Show& show, Parameters p) {
  fill_all(show.block.colour_map(), low_byte(p[0]));
}
// A pattern above 8 names no pattern: the list and the map stay as they are.
void text_gradient_from(Show& show, Parameters p) {
  if (p[0] >= gradient_pattern_count) return;
  const unsigned n = show.block.gradient_lengths()[p[0]];
  auto list = show.block.palette_work();
  for (unsigned i = 0; i <= n; ++i) list[i] = static_cast<std::uint8_t>(p[1] + i);
  apply_gradient(show, p[0]);
}
void text_gradient_list(Show& show, Parameters p) {
  if (p[0] >= gradient_pattern_count) return;
  auto list = show.block.palette_work();
  for (std::size_t i = 1; i < p.size(); ++i) list[i - 1] = low_byte(p[i]);
  apply_gradient(show, p[0]);
}
void text_bounce(Show& show, Parameters p) {
  std::uint8_t& mode = show.block.bounce_mode();
  mode = p[0] == 3 ? static_cast<std::uint8_t>(~mode & 1) : low_byte(p[0]);
}
void text_window_left(Show& show, Parameters p) {
  show.block.window_left() = p[0];
}
void text_window_right(Show& show, Parameters p) {
  show.block.window_right() = p[0];
}
void text_bounce_top(Show& show, Parameters p) {
  show.block.bounce_top() = p[0];
}
void text_bounce_bottom(Show& show, Parameters p) {
  show.block.bounce_bottom() = p[0];
}
void text_masks(Show& show, Parameters p) {
  for (std::size_t i = 0; i < 8; ++i) show.block.mask_colours()[i] = p[i];
}
void text_vertical_offset(Show& show, Parameters p) {
  show.block.glyph_top() = p[0];
}

// ---- S: screen --------------------------------------------------------------------------------

void screen_blanking(Show& show, Parameters p) {
  if (p[0] == 0) {
    show.services.screen_off();
  } else {
    show.services.screen_on();
  }
}
Task screen_wait(Show& show, Parameters p) {
  return show.services.delay_hundredths(p[0]);
}

// ---- the tables -------------------------------------------------------------------------------

struct Handler {
  std::uint8_t parameters;
  Effect effect;
  // T g: after its pattern it reads as many colours as gradient_lengths gives the pattern.
  bool reads_colour_list = false;
  // S w, the one command that waits, instead of effect.
  WaitingEffect waiting_effect = nullptr;
};

struct SubCommands {
  std::string_view letters;
  std::span<const Handler> handlers;
};

constexpr Handler cycle_handlers[] = {
    {5, cycle_all}, {2, cycle_delay}, {2, cycle_direction}, {2, cycle_first}, {2, cycle_last}};
constexpr Handler palette_handlers[] = {{4, palette_colour}, {2, palette_restore}};
constexpr Handler text_handlers[] = {
    {1, text_font},           {1, text_double},        {1, text_speed},
    {1, text_colour},         {2, text_gradient_from}, {1, text_gradient_list, true},
    {1, text_bounce},         {1, text_window_left},   {1, text_window_right},
    {1, text_bounce_top},     {1, text_bounce_bottom}, {8, text_masks},
    {1, text_vertical_offset}};
constexpr Handler screen_handlers[] = {{1, screen_blanking}, {1, nullptr, false, screen_wait}};
constexpr Handler music_handler = {1, music};

constexpr std::string_view command_letters = "CMPTS";
constexpr std::size_t music_command = 1;
// In the order of command_letters; M has no sub-letters.
constexpr SubCommands sub_commands[] = {{"csdfl", cycle_handlers},
                                        {"", {}},
                                        {"cr", palette_handlers},
                                        {"fdscigwlrtbmv", text_handlers},
                                        {"bw", screen_handlers}};
static_assert(std::size(cycle_handlers) == 5 && std::size(text_handlers) == 13);

// The command whose letter has just been read, from its sub-letter `s` (M: its separator) to
// its closing read.
Task run_command(Show& show, std::size_t command, std::uint8_t s, std::uint16_t start,
                 CommandObserver* observer) {
  ShowBlock& block = show.block;
  std::array<std::uint16_t, max_command_parameters> parameters;
  std::array<TokenSpan, max_command_parameters> tokens;
  std::size_t count = 0;
  char sub_letter = 0;
  const Handler* handler = &music_handler;
  if (command != music_command) {
    const SubCommands& table = sub_commands[command];
    const std::size_t found = table.letters.find(static_cast<char>(s));
    // Not a sub-letter of this command: it ends here, and nothing more is read.
    if (found == std::string_view::npos) {
      if (observer && !reader_ran_off_text(block)) {
        observer->on_sequence(
            {start, block.text_index(), SequenceRecord::Kind::unknown_sub_letter});
      }
      co_return;
    }
    sub_letter = table.letters[found];
    handler = &table.handlers[found];
    next_text_char(show);  // the separator, whatever it is
  }
  const auto read_parameter = [&] {
    parameters[count] = read_number(show, tokens[count]);
    ++count;
  };
  while (count < handler->parameters) read_parameter();
  if (handler->reads_colour_list) {
    const std::uint16_t pattern = parameters[0];
    // A pattern above 8 has no colour count and reads no colours.
    const unsigned colours =
        pattern < gradient_pattern_count ? block.gradient_lengths()[pattern] : 0;
    for (unsigned i = 0; i < colours; ++i) read_parameter();
  }
  // A command that the end of the text field cut short is read but not carried out.
  const bool complete = !reader_ran_off_text(block);
  const Parameters read(parameters.data(), count);
  if (complete) {
    if (handler->waiting_effect) {
      co_await handler->waiting_effect(show, read);
    } else {
      handler->effect(show, read);
    }
  }
  next_text_char(show);  // the closing read, "]" in a well-formed command; not tested
  if (observer) {
    observer->on_command(CommandRecord{start, block.text_index(), command_letters[command],
                                       sub_letter, read,
                                       std::span<const TokenSpan>(tokens.data(), count), complete});
  }
}

}  // namespace

bool reader_ran_off_text(const ShowBlock& block) {
  const std::uint16_t index = block.text_index();
  return index >= text_field_bytes && index != text_index_before_start;
}

// A text whose end marker is never reached runs into the end of its 7000-byte field, which
// then acts as the end marker: the reader stays just past the field, hands out "]" there (so a
// parameter being read ends), and process_commands reports the end of the text. A text_index
// that a block carries beyond the field ends the text on the first read in the same way.
std::uint8_t next_text_char(Show& show) {
  ShowBlock& block = show.block;
  const std::uint16_t next = static_cast<std::uint16_t>(block.text_index() + 1);
  if (next >= text_field_bytes) {
    block.text_index() = text_index_past_field;
    return ']';
  }
  block.text_index() = next;
  return block.text()[next];
}

std::optional<std::uint8_t> process_commands(Show& show, std::uint8_t ch,
                                             CommandObserver* observer) {
  std::optional<std::uint8_t> drawn;
  run_to_end(process_commands(show, ch, observer, drawn));
  return drawn;
}

std::optional<std::uint8_t> process_commands(Show& show, std::uint8_t ch) {
  return process_commands(show, ch, nullptr);
}

Task process_commands(Show& show, std::uint8_t ch, CommandObserver* observer,
                      std::optional<std::uint8_t>& drawn) {
  const ShowBlock& block = show.block;
  drawn = std::nullopt;
  // Every pass reads at least two new bytes and the reader stops at the end of the field, so a
  // text of nothing but commands still ends within one call.
  for (;;) {
    if (reader_ran_off_text(block)) co_return;
    if (ch != '[') {
      drawn = ch;
      co_return;
    }
    const std::uint16_t start = block.text_index();
    std::uint8_t c = next_text_char(show);
    if (reader_ran_off_text(block)) co_return;
    if (c == '[') {
      drawn = '[';
      co_return;
    }
    const auto draw_instead = [&](SequenceRecord::Kind kind) {
      if (observer) observer->on_sequence({start, block.text_index(), kind});
      drawn = c;
    };
    if (c == 'E') {
      bool broken = false;
      for (const char expected : {'N', 'D', ']'}) {
        c = next_text_char(show);
        if (reader_ran_off_text(block)) co_return;
        // A partial marker vanishes; the character that broke it is drawn.
        if (c != expected) {
          broken = true;
          break;
        }
      }
      if (broken) draw_instead(SequenceRecord::Kind::partial_end_marker);
      co_return;
    }
    const std::size_t command = command_letters.find(static_cast<char>(c));
    if (command == std::string_view::npos) {
      draw_instead(SequenceRecord::Kind::unknown_letter);
      co_return;
    }
    const std::uint8_t s = next_text_char(show);
    co_await run_command(show, command, s, start, observer);
    ch = next_text_char(show);
  }
}

std::uint16_t read_number(Show& show) {
  TokenSpan span;
  return read_number(show, span);
}

std::uint16_t read_number(Show& show, TokenSpan& span) {
  ShowBlock& block = show.block;
  auto token = block.number_token();
  std::size_t length = 0;
  // number_token holds 5 characters: a longer token is still read up to its terminator, but
  // only its first 5 characters are kept, and its value comes from those.
  const auto keep = [&](std::uint8_t c) {
    if (length < token.size()) token[length++] = c;
  };
  std::uint8_t c = next_text_char(show);
  span.start = block.text_index();
  keep(c);  // the first character is never taken for a terminator
  do {
    c = next_text_char(show);
    keep(c);
  } while (c != ',' && c != ']');
  span.terminator = block.text_index();
  // The "]" goes back for the command's closing read; past the field the reader hands out "]"
  // anyway and stays where it is.
  if (c == ']' && !reader_ran_off_text(block)) {
    block.text_index() = static_cast<std::uint16_t>(block.text_index() - 1);
  }

  std::uint16_t value = 0;
  for (std::size_t i = 0; i < length && token[i] >= '0' && token[i] <= '9'; ++i) {
    value = static_cast<std::uint16_t>(value * 10 + (token[i] - '0'));
  }
  return value;
}

}  // namespace marquee
