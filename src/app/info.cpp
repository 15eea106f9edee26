/*
 * Prints a show for a human reader: either the table of its fields, or its effects, colour
 * cycling, scroller, fonts, tune and text. The settings are read straight from the block. The text
 * is played once by run_text_pass, which reports to a TextListing as it goes; that class keeps a
 * cursor into the text field, so bytes the reader passes over show up as gaps between the reported
 * events. Commands are put into words by command_meaning from their parameters and from the block
 * as they left it.
 */
#include <algorithm>
#include <cinttypes>
#include <span>
#include <string>

#include "app/commands.hpp"
#include "app/show_summary.hpp"
#include "authoring/text_pass.hpp"
#include "player/player.hpp"
#include "player/run_sequence.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {
namespace {

// A number past the end of the table is shown together with the first name, the effect that plays
// in its place. The table must therefore have at least one entry.
std::string effect_name(std::size_t number, std::span<const std::string_view> names) {
  if (number < names.size()) return std::to_string(number) + " " + std::string(names[number]);
  return std::to_string(number) + " (beyond the table: plays " + std::string(names[0]) + ")";
}

// One byte as a listing shows it: printable ASCII as it is, anything else as \xNN.
std::string shown_byte(std::uint8_t c) {
  // The quote and the backslash are escaped too, because the listing puts text in quotes and uses
  // the backslash for its own escapes: a quote appears as \x22.
  if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') return std::string(1, static_cast<char>(c));
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  return hex;
}

// Only the low byte decides, so 0x0102 reads as 2, stopped. Values other than 1 and 2, including
// 0, mean toward the last entry.
std::string direction_name(unsigned direction) {
  direction &= 0xFF;
  if (direction == 1) return "toward the first entry";
  if (direction == 2) return "stopped";
  return "toward the last entry";
}

// There are nine names and no bounds check here: the caller must have ruled out patterns above 8.
std::string pattern_name(unsigned pattern) {
  static const char* const names[] = {"vertical, first colour at the bottom",
                                      "vertical, first colour at the top",
                                      "horizontal, first colour at the left",
                                      "horizontal, first colour at the right",
                                      "diagonal, first colour at top left",
                                      "diagonal, first colour at top right",
                                      "diagonal, first colour at bottom left",
                                      "diagonal, first colour at bottom right",
                                      "first colour in the centre"};
  return "pattern " + std::to_string(pattern) + " (" + names[pattern] + ")";
}

std::string font_name(const ShowBlock& block, unsigned font) {
  // Font numbers wrap at 8: font 12 is described as font 4, with the heights and ids of entry 4.
  const unsigned n = font % 8;
  const unsigned id = block.font_bios_ids()[n] & 0xFF;
  std::string text = "font " + std::to_string(font);
  if (font != n) text += " (beyond the 8 fonts: font " + std::to_string(n) + ")";
  text += ", " + std::to_string(unsigned{block.font_heights()[n]}) + " rows, ";
  // A low id byte of 0 means the font comes from a slot, numbered from entry 3 on: entry 4 is slot
  // 1. The cast to int lets entries 0 to 2 print as negative slots instead of wrapping to huge
  // numbers.
  text += id != 0 ? "built-in font id " + std::to_string(id)
                  : "font slot " + std::to_string(static_cast<int>(n) - 3);
  return text;
}

// What a command did, told from its parameters and from the block as it left it.
std::string command_meaning(const CommandRecord& command, const ShowBlock& after) {
  const auto p = command.parameters;
  const auto number = [](unsigned v) { return std::to_string(v); };
  // The wording in what is built before this test runs, so it must not depend on the range being
  // valid.
  const auto range = [&](const std::string& what) {
    if (p[0] > 15) return "range " + number(p[0]) + " does not exist (0..15): nothing changes";
    return "cycling range " + number(p[0]) + ": " + what;
  };
  const auto pattern_or_nothing = [&](const std::string& what) {
    if (p[0] > 8)
      return "gradient pattern " + number(p[0]) + " does not exist (0..8): nothing changes";
    return "gradient " + pattern_name(p[0]) + what;
  };
  // The letters C, M, P and S are settled here with their own sub-letters. The rest leave through
  // default to the second switch, where the same sub-letter means something else: d is a cycling
  // direction under C but the text height there.
  switch (command.letter) {
    case 'C':
      switch (command.sub_letter) {
        case 'c':
          return range("entries " + number(p[1] & 0xFF) + ".." + number(p[2] & 0xFF) + ", " +
                       direction_name(p[3]) + ", delay " + number(p[4] & 0xFF));
        case 's':
          return range("delay " + number(p[1] & 0xFF));
        case 'd':
          return range(direction_name(p[1]));
        case 'f':
          return range("first entry " + number(p[1] & 0xFF));
        default:
          return range("last entry " + number(p[1] & 0xFF));
      }
    case 'M': {
      // Just the low byte counts: 0 stops, 2 restarts, and the other values play.
      const unsigned mode = p[0] & 0xFF;
      return std::string("music: ") + (mode == 0   ? "stop the tune"
                                       : mode == 2 ? "restart the tune"
                                                   : "play the tune");
    }
    case 'P':
      if (command.sub_letter == 'c') {
        return "DAC entry " + number(p[0] & 0xFF) + " = red " + number(p[1] & 0xFF) + ", green " +
               number(p[2] & 0xFF) + ", blue " + number(p[3] & 0xFF);
      } else {
        const unsigned first = p[0] & 0xFF;
        // The count is clipped at the end of the 256 entries: first 250 with count 20 becomes 6,
        // shown as 250..255. A count of 0 is handled apart, since first + count - 1 would then
        // name an entry before the first.
        const unsigned count = std::min<unsigned>(p[1], 256 - first);
        if (count == 0) return "restores no DAC entry (count 0)";
        return "DAC entries " + number(first) + ".." + number(first + count - 1) +
               " back to the picture's colours";
      }
    case 'S':
      if (command.sub_letter == 'b') return p[0] == 0 ? "display off" : "display on";
      return "the show stands still for " + number(MachineServices::delay_ticks(p[0])) +
             " timer ticks";
    default:
      break;
  }
  switch (command.sub_letter) {
    case 'f':
      return font_name(after, p[0]);
    case 'd':
      return p[0] & 0xFF ? "double height" : "single height";
    case 's':
      // The requested speed comes from the parameter, but the step in pixels and the row move are
      // read from the block, which shows what the request led to.
      return "speed " + number(p[0]) + ": " + number(after.scroll_step()) + " pixels per frame" +
             (after.row_move_words() == 0 ? " (no row move for this step: the text stands still)"
                                          : "");
    case 'c':
      return "every text pixel colour " + number(p[0] & 0xFF) +
             ((p[0] & 0xFF) == 0 ? " (0: the text is invisible)" : "");
    case 'i': {
      // The pattern is tested here as well as in pattern_or_nothing, because this argument is
      // worked out before that check and would otherwise index the lengths with an unchecked
      // number.
      const unsigned n = p[0] > 8 ? 0 : after.gradient_lengths()[p[0]];
      const unsigned start = p[1] & 0xFF, last = start + n;
      // Colour numbers wrap after 255: start 250 with length 10 gives last 260, shown as 250..255
      // and 0..4.
      const std::string colours = last <= 255
                                      ? number(start) + ".." + number(last)
                                      : number(start) + "..255 and 0.." + number(last - 256);
      return pattern_or_nothing(" from colour " + number(start) + ": colours " + colours);
    }
    case 'g':
      // The first parameter is the pattern, so the colours are one fewer than the parameters.
      return pattern_or_nothing(" from the " + number(unsigned(p.size() - 1)) + " colours listed");
    case 'w': {
      // The direction is read from the block, because parameter 3 says to reverse without saying
      // which way the band then goes.
      const unsigned mode = after.bounce_mode();
      const std::string now = mode == 4 ? "stands still" : mode == 0 ? "moves down" : "moves up";
      return (p[0] == 3 ? "bounce reversed: the band " : "bounce: the band ") + now;
    }
    case 'l':
      return "window from column " + number(p[0]);
    case 'r':
      return "window up to column " + number(p[0]) + " (not included)";
    case 't':
      return "bounce top row " + number(p[0]);
    case 'b':
      return "bounce bottom row " + number(p[0]);
    case 'm': {
      std::string masks;
      for (const std::uint16_t m : p) {
        // Values above 255 lie outside the 256 colours and count as unused mask places.
        if (m <= 255) masks.append(" ").append(number(m));
      }
      return masks.empty() ? "mask colours: none" : "picture colours in front of the text:" + masks;
    }
    default:
      return "glyph top row " + number(p[0]) + " (until the next font, height or speed command)";
  }
}

// Plays the text once through the show's own reader and interpreter, on a copy of the show,
// and lists what it finds: the runs of drawn characters, every command with what it did, and
// the bytes that vanish without effect.
class TextListing : public TextPassObserver {
 public:
  explicit TextListing(std::FILE* out) : out_(out) {}

  // `state` is the copy of the block that the commands act on, for the whole pass.
  void on_start(const ShowBlock& state) override {
    text_ = state.text();
    after_ = &state;
  }

  void on_command(const CommandRecord& command) override {
    // The order keeps the listing sorted by position: first the gap before the command, then the
    // characters still waiting. The separate flush is needed because skip_to returns early,
    // without flushing, when there is no gap.
    skip_to(command.start);
    flush_run();
    std::string written;
    // The end is inclusive. The second limit stops a command cut off by the end of the field from
    // being read past the text.
    for (unsigned i = command.start; i <= command.end && i < text_field_bytes; ++i) {
      written += shown_byte(text_[i]);
    }
    std::string meaning = command_meaning(command, *after_);
    if (!command.carried_out)
      meaning += "  (cut off by the end of the text field: not carried out)";
    std::fprintf(out_, "  %5u  %s  %s\n", unsigned{command.start}, written.c_str(),
                 meaning.c_str());
    next_ = command.end + 1u;
  }

  void on_drawn(std::uint16_t position, std::uint8_t c, const ShowBlock&) override {
    // Must come before the test for an empty run: a gap flushes the run, so the new one starts at
    // this position and the bytes in run_ stay adjacent in the text.
    skip_to(position);
    if (run_.empty()) run_start_ = position;
    run_.push_back(c);
    next_ = position + 1;
  }

  void on_end(std::uint16_t position, bool ran_off, const ShowBlock&) override {
    if (ran_off) {
      skip_to(text_field_bytes);
      flush_run();
      std::fprintf(out_,
                   "  %5u  the text field ends without an end marker: it counts as one, so one "
                   "space is drawn and the text starts again\n",
                   text_field_bytes);
    } else {
      // Position lies four past the marker's start, so 104 gives 100. The skipped bytes are listed
      // up to there, which keeps the marker itself out of them.
      const unsigned marker = position - 4u;  // the marker's first byte
      skip_to(marker);
      flush_run();
      std::fprintf(out_, "  %5u  [END]  end marker: one space is drawn and the text starts again\n",
                   marker);
    }
  }

 private:
  // Lists the bytes from next_ up to `position` that the reader passed over without drawing.
  void skip_to(unsigned position) {
    if (position <= next_) return;
    // Waiting characters lie before the gap and have to be printed first.
    flush_run();
    std::string skipped;
    for (unsigned i = next_; i < position; ++i) skipped += shown_byte(text_[i]);
    std::fprintf(out_, "  %5u  \"%s\"  not drawn (no command, end marker or \"[[\" here)\n", next_,
                 skipped.c_str());
    next_ = position;
  }

  // Prints the waiting characters in two forms: 16 or more equal bytes become one line with a
  // count, the rest become quoted lines. "AB" followed by 20 spaces gives a line for "AB" and a
  // line for a space drawn 20 times.
  void flush_run() {
    std::size_t i = 0;
    while (i < run_.size()) {
      std::size_t same = 1;
      while (i + same < run_.size() && run_[i + same] == run_[i]) ++same;
      if (same >= 16) {
        std::fprintf(out_, "  %5zu  draws \"%s\" %zu times\n", run_start_ + i,
                     shown_byte(run_[i]).c_str(), same);
        i += same;
        continue;
      }
      std::string line;
      const std::size_t line_start = i;
      // The width is tested before a byte is added, and an escaped byte takes four columns, so a
      // line can reach 67.
      while (i < run_.size() && line.size() < 64) {
        same = 1;
        while (i + same < run_.size() && run_[i + same] == run_[i]) ++same;
        // A long repeat ends the quoted line and is left to the outer loop. This cannot happen on
        // the first byte, which the outer loop has already tested, so each round moves i forward.
        if (same >= 16) break;
        line += shown_byte(run_[i++]);
      }
      std::fprintf(out_, "  %5zu  draws \"%s\"\n", run_start_ + line_start, line.c_str());
    }
    run_.clear();
  }

  std::FILE* out_;
  std::span<const std::uint8_t> text_;
  const ShowBlock* after_ = nullptr;
  // First text position not yet accounted for by a drawn character, a command or a skipped
  // stretch.
  unsigned next_ = 0;
  // Text position of the first byte in run_; it has no meaning while run_ is empty.
  std::size_t run_start_ = 0;
  std::string run_;
};

void print_text_listing(const ShowBlock& block, std::FILE* out) {
  TextListing listing(out);
  run_text_pass(block, listing);
}

}  // namespace

void print_info(const ShowBlock& block, const std::string& name, bool fields, std::FILE* out) {
  if (fields) {
    std::fprintf(out, "%-24s %-8s %6s  %s\n", "field", "offset", "size", "kind");
    for (const FieldInfo& f : show_fields) {
      // Indexed by the numeric value of the field's kind, so the order must match that
      // enumeration.
      static const char* kinds[] = {"byte", "word", "bytes", "words"};
      // The name is printed with an explicit length because a string view need not end in a null
      // byte.
      std::fprintf(out, "%-24.*s 0x%05zX %6zu  %s\n", static_cast<int>(f.name.size()),
                   f.name.data(), f.offset, f.size, kinds[static_cast<int>(f.kind)]);
    }
    return;
  }
  std::fprintf(out, "show: %s\n\n", name.c_str());
  std::fprintf(out, "effects\n  opening   %s\n  entrance  %s\n  exit      %s\n\n",
               effect_name(block.opening_effect(), opening_effect_names).c_str(),
               effect_name(block.entrance_effect(), wipe_effect_names).c_str(),
               effect_name(block.exit_effect(), wipe_effect_names).c_str());

  std::fprintf(out, "colour cycling (range: first..last, direction, delay)\n");
  for (int r = 0; r < 16; ++r) {
    const int direction = block.cycle_direction()[r];
    if (direction == 2) continue;
    // The delay byte is read as signed and raised to at least 1: 5 stays 5, while 0 and 200 (-56
    // as a signed byte) both give every 1 frame.
    std::fprintf(out, "  %2d: %3d..%3d  %s  every %d frame(s)\n", r, block.cycle_first()[r],
                 block.cycle_last()[r], direction == 1 ? "toward first" : "toward last ",
                 std::max(1, static_cast<int>(static_cast<std::int8_t>(block.cycle_delay()[r]))));
  }
  std::fprintf(out, "  (ranges not listed are stopped)\n\n");

  std::fprintf(out, "scroller\n");
  std::fprintf(out, "  band row %u, bounce %s between %u and %u, window %u..%u\n",
               unsigned{block.band_y()},
               block.bounce_mode() == 4 ? "off" : (block.bounce_mode() == 0 ? "down" : "up"),
               unsigned{block.bounce_top()}, unsigned{block.bounce_bottom()},
               unsigned{block.window_left()}, unsigned{block.window_right()});
  std::fprintf(out, "  font %d, %s height, step %u pixels per frame\n", block.font_number(),
               block.double_height() ? "double" : "single", unsigned{block.scroll_step()});
  std::string masks;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned m = block.mask_colours()[i];
    if (m <= 255) masks.append(" ").append(std::to_string(m));
  }
  std::fprintf(out, "  mask colours:%s\n\n", masks.empty() ? " none" : masks.c_str());

  std::fprintf(out, "fonts (number: rows, source)\n");
  for (int n = 0; n < 8; ++n) {
    const unsigned id = block.font_bios_ids()[n] & 0xFF;
    // The temporary strings behind c_str() live until the end of this statement, long enough for
    // fprintf.
    std::fprintf(out, "  %d: %2u rows, %s\n", n, unsigned{block.font_heights()[n]},
                 id == 0 ? ("font slot " + std::to_string(n - 3)).c_str()
                         : ("built-in font id " + std::to_string(id)).c_str());
  }

  const TuneLength tune = tune_length(block);
  std::fprintf(out, "\ntune: %u notes, %" PRIu64 " ticks (%.1f s) per loop, %s at start\n",
               tune.notes, tune.ticks, tune.seconds(), block.music_on() ? "playing" : "off");
  std::fprintf(out, "\ntext as the reader sees it (position, what is read there)\n");
  print_text_listing(block, out);
}

}  // namespace marquee
