/*
 * Finds values in a show block, and commands in its text, that would lead the player astray, and
 * writes the findings as text or JSON. A Checker judges the block's fields and tune, then has the
 * text pass call it back for commands, broken sequences and drawn characters, and last reports
 * what the pass gathered. Commands only mark the state as changed; it is judged at the next drawn
 * character or at the end. The last command to write each group of fields is remembered, so that a
 * bad state is laid to its cause. One recorder drops repeats and looks up the place in the
 * author's files.
 */
#include "authoring/show_check.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "authoring/text_pass.hpp"
#include "kit/cp437.hpp"
#include "kit/message_line.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {
namespace {

// The value of cycle_direction at which a range stands still; check_cycles skips such ranges
// whatever their other fields hold.
constexpr std::uint8_t direction_stopped = 2;
constexpr std::uint8_t bounce_down = 0, bounce_still = 4;
constexpr unsigned last_band_row = screen_height - band_rows;  // 166
// Digits in one parameter, without the "," or "]" that ends it.
constexpr unsigned max_token_characters = 4;
// The note count is a 16-bit word, low byte first, at this byte of the song area.
constexpr std::size_t song_count_offset = 20;
// Durations are divided by 48 to give ticks, which must fit 8 bits: 12287 / 48 = 255, while 12288
// / 48 = 256 does not fit.
constexpr unsigned max_note_octave = 8, max_articulation = 10, max_duration = 12287;

std::string number(unsigned v) {
  return std::to_string(v);
}

// Characters outside printable ASCII come out as an escape, 0x07 as \x07, so a message stays on
// one line and shows bytes that would be invisible.
std::string shown(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7F) return std::string(1, static_cast<char>(c));
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  return hex;
}

std::string entries_of(std::uint8_t first, std::uint8_t last) {
  return number(first) + ".." + number(last);
}

// Where a finding lies: a field of the block (at the start of the show), or the command of the
// text that set what is wrong.
struct Place {
  // The field's name, with an index in brackets for a table entry; add() cuts the index off when
  // the sources know only the whole table.
  std::string field;
  // Set when a command or the text itself is to blame; it then decides the source place ahead of
  // the field name.
  std::optional<std::uint16_t> offset;
};

// A sub-letter of 0 means the command has none, so the name is one letter ("M") or two ("Tc").
std::string command_name(const CommandRecord& c) {
  std::string name(1, c.letter);
  if (c.sub_letter) name += c.sub_letter;
  return name;
}

// Serves for one run: the findings, the writers and the characters gathered pile up in its members
// and are not reset.
class Checker : public TextPassObserver {
 public:
  // Both arguments are kept by reference or pointer, so they must outlive the checker. Without
  // sources the findings carry no file place, and the checks on the author's files are skipped.
  Checker(const ShowBlock& block, const ShowSources* sources) : block_(block), sources_(sources) {}

  // The order matters. The tune's use and the author's files can be judged only after the text
  // pass has recorded the first M that starts music, the characters a font lacks and the chosen
  // colours. The findings are moved out at the end, which leaves the checker spent.
  std::vector<Finding> run() {
    check_fields();
    check_tune();
    run_text_pass(block_, *this);
    check_tune_use();
    check_authored_files();
    return std::move(findings_);
  }

  // The start state is judged before any command is noted, so its findings have no writer and name
  // the field itself.
  void on_start(const ShowBlock& state) override { check_state(state, /*at_start=*/true); }

  void on_command(const CommandRecord& c) override {
    if (!c.carried_out) return;  // the end of the field cut it off; on_end reports that
    // Only the low byte of the mode counts: M 256 has low byte 0 and is a stop, while M 3 counts
    // as a start. The first such command is kept, because the tune findings need one place to
    // point to.
    if (c.letter == 'M' && (c.parameters[0] & 0xFF) != 0 && !music_started_at_) {
      music_started_at_ = c.start;
    }
    check_tokens(c);
    check_parameters(c);
    note_writes(c);
  }

  void on_sequence(const SequenceRecord& s) override {
    // The messages quote the character at s.end, so a sequence cut off by the end of the field
    // must be left before the text is indexed there.
    if (s.end >= text_field_bytes) return;
    const auto text = block_.text();
    const Place at{"text", s.start};
    switch (s.kind) {
      case SequenceRecord::Kind::unknown_letter:
        add(Severity::warning, "not-a-command", at,
            "\"[" + shown(text[s.end]) + "\" starts no command: the \"[\" vanishes and \"" +
                shown(text[s.end]) + "\" is drawn (\"[[\" draws a \"[\")");
        break;
      case SequenceRecord::Kind::partial_end_marker:
        add(Severity::warning, "partial-end-marker", at,
            "\"" + excerpt(s.start, s.end) + "\" is a broken end marker: it vanishes but for \"" +
                shown(text[s.end]) + "\", which is drawn");
        break;
      case SequenceRecord::Kind::unknown_sub_letter:
        add(Severity::warning, "not-a-command", at,
            "\"" + excerpt(s.start, s.end) + "\" is no command (\"" + shown(text[s.end]) +
                "\" is no sub-letter of " + shown(text[s.start + 1u]) +
                "): it vanishes and the text goes on with what follows");
        break;
    }
  }

  // Commands between two characters are judged by their joint result: a bad value that a second
  // command puts right before the next character is drawn gives no state finding. With no command
  // since the last check there is nothing new to judge, which spares a full check for each
  // character.
  void on_drawn(std::uint16_t, std::uint8_t c, const ShowBlock& state) override {
    if (dirty_) check_state(state, false);
    const unsigned n = state.font_number();
    // check_state only reports a font number out of range and does not stop the pass, so the
    // number is bounded again here before it indexes the tables. Only a font with source 0 draws
    // from a slot, and slot 0 belongs to font 3.
    if (sources_ && n >= 3 && n < font_count && (state.font_bios_ids()[n] & 0xFF) == 0 &&
        sources_->slot_lacking[n - 3][c]) {
      lacking_drawn_[n].set(c);
    }
  }

  void on_end(std::uint16_t, bool ran_off, const ShowBlock& state) override {
    // Commands after the last drawn character have had no check yet; without this one their effect
    // on the state would go unreported.
    if (dirty_) check_state(state, false);
    if (ran_off) {
      add(Severity::error, "no-end-marker", Place{"text", std::nullopt},
          "the reader finds no end marker \"[END]\" within the 7000 bytes of the text: the "
          "player would read on past the text field");
    }
  }

 private:
  // ---- recording ----

  void add(Severity severity, const std::string& code, const Place& place, std::string message,
           std::optional<int> note = std::nullopt, const std::string& key_extra = "") {
    // A finding is known by its code, place, note and extra text, not by its message. The same bad
    // state seen again after later commands is therefore told once, in its first wording. Where
    // one command can have several faults of one code, the caller must tell them apart with
    // key_extra: components 1 and 3 of one Pc command are two findings.
    const std::string key = code + "@" + place.field + "@" +
                            (place.offset ? number(*place.offset) : "") + "@" +
                            (note ? std::to_string(*note) : "") + "@" + key_extra;
    if (!reported_.insert(key).second) return;
    Finding f{severity, code, place.field, place.offset, note, std::nullopt, std::move(message)};
    if (sources_) {
      // The source place is looked up from the most exact clue to the least: the offset in the
      // text, then the line of the note, then the field.
      if (place.offset) {
        f.source = sources_->text_place(*place.offset);
      } else if (note && static_cast<std::size_t>(*note) < sources_->note_lines.size()) {
        f.source = SourcePlace{sources_->tune_file,
                               sources_->note_lines[static_cast<std::size_t>(*note)], 0};
      } else {
        // A field is tried by its full name first, then without its index: "font_heights[4]" falls
        // back to "font_heights". If neither is known, the finding keeps no source and is told by
        // its field.
        auto found = sources_->fields.find(place.field);
        if (found == sources_->fields.end()) {
          found = sources_->fields.find(place.field.substr(0, place.field.find('[')));
        }
        if (found != sources_->fields.end()) f.source = found->second;
      }
    }
    findings_.push_back(std::move(f));
  }

  // Both ends are included, and the excerpt stops at the end of the text field, so a caller may
  // pass a last position beyond it. Each byte goes through shown(), which keeps control characters
  // out of the message.
  std::string excerpt(std::size_t first, std::size_t last) const {
    std::string s;
    for (std::size_t i = first; i <= last && i < text_field_bytes; ++i)
      s += shown(block_.text()[i]);
    return s;
  }

  // ---- the block's own fields ----

  void check_fields() {
    // Fields still at their reference value need no check. Among the changed ones a working field
    // is an error and a fixed table a warning; a change to another field gives no finding here.
    for (const FieldInfo& field : show_fields) {
      if (field_is_at_reference(block_, field)) continue;
      const Place at{std::string(field.name), std::nullopt};
      if (field.use == FieldUse::W) {
        add(Severity::error, "working-field", at,
            std::string(field.name) +
                " is working storage and must start at its initial value; the player relies "
                "on it");
      } else if (is_fixed_table(field.name)) {
        add(Severity::warning, "fixed-table", at,
            std::string(field.name) +
                " differs from the player's own table; the player uses it as it stands");
      }
    }
    if (block_.opening_effect() > 3) {
      add(Severity::error, "effect-number", {"opening_effect", std::nullopt},
          "opening effect " + number(block_.opening_effect()) +
              " does not exist (0..3): the player would jump through its table blindly");
    }
    const auto wipe = [&](const char* field, unsigned value, const char* what) {
      if (value > 10) {
        add(Severity::error, "effect-number", {field, std::nullopt},
            std::string(what) + " effect " + number(value) +
                " does not exist (0..10): the player would jump through its table blindly");
      }
    };
    wipe("entrance_effect", block_.entrance_effect(), "entrance");
    wipe("exit_effect", block_.exit_effect(), "exit");
  }

  static bool is_fixed_table(std::string_view name) {
    static constexpr std::string_view tables[] = {
        "semitone_ratios",        "octave_base_hz",    "articulation_tenths",
        "gradient_pattern_table", "gradient_patterns", "plane2_access_pairs",
        "text_mode_pairs",        "row_move_table",    "gradient_lengths"};
    return std::ranges::find(tables, name) != std::end(tables);
  }

  // The count is returned as stored, low byte first: bytes 0x2C 0x01 give 44 + 256 = 300. It may
  // exceed the song area, so callers must bound it before they use it as an index.
  unsigned note_count() const {
    const auto song = block_.song();
    return static_cast<unsigned>(song[song_count_offset] | song[song_count_offset + 1] << 8);
  }

  void check_tune() {
    const unsigned count = note_count();
    if (count > max_song_notes) {
      add(Severity::error, "note-count", {"song[count]", std::nullopt},
          "the tune counts " + number(count) + " notes; the song area holds " +
              number(static_cast<unsigned>(max_song_notes)) +
              ", so the player would read notes from past it");
    }
    const auto song = block_.song();
    // The loop is bounded by what the area can hold, so that a count too large, reported above,
    // does not make the checker itself read past the song.
    for (unsigned i = 0; i < std::min<unsigned>(count, max_song_notes); ++i) {
      // A note is 4 bytes after the header: the octave, the note code and articulation in the high
      // and low half of one byte, and the duration, low byte first. A second byte of 0x3A is code
      // 3 with articulation 10.
      const auto* note = &song[song_header_bytes + 4 * i];
      const unsigned code = note[1] >> 4, articulation = note[1] & 15u;
      const unsigned duration = static_cast<unsigned>(note[2] | note[3] << 8);
      // Codes 1 to 12 are pitches; 0 and 13 to 15 are rests. A rest's octave and articulation are
      // not judged, but its duration is, since it takes up time like a pitched note.
      const bool rest = code == 0 || code > 12;
      const Place at{"song", std::nullopt};
      const int index = static_cast<int>(i);
      const std::string which = "note " + number(i) + ": ";
      if (!rest && note[0] > max_note_octave) {
        add(Severity::error, "note-octave", at,
            which + "octave " + number(note[0]) +
                " does not exist (0..8): the player would read its frequency past the table",
            index);
      }
      if (!rest && articulation > max_articulation) {
        add(Severity::error, "note-articulation", at,
            which + "articulation " + number(articulation) +
                " does not exist (0..10): the player would read past the articulation table",
            index);
      }
      if (duration > max_duration) {
        add(Severity::error, "note-duration", at,
            which + "duration " + number(duration) + " is over 12287: its " +
                number(duration / 48) + " ticks do not fit the note's 8-bit tick count",
            index);
      }
    }
  }

  // Compares the tune with the places that switch it on: music_on at the start and the first M in
  // the text that starts it. An empty tune switched on in both ways gives two findings, one for
  // each place.
  void check_tune_use() {
    const unsigned count = note_count();
    if (count == 0 && block_.music_on() != 0) {
      add(Severity::warning, "tune-empty", {"music_on", std::nullopt},
          "the tune is switched on but has no notes: the show stays silent");
    }
    if (count == 0 && music_started_at_) {
      add(Severity::warning, "tune-empty", {"text", music_started_at_},
          "M starts a tune that has no notes: the show stays silent");
    }
    if (count > 0 && block_.music_on() == 0 && !music_started_at_) {
      add(Severity::warning, "tune-never-plays", {"music_on", std::nullopt},
          "the show has a tune of " + number(count) +
              " notes, but it is off at the start and no M command starts it");
    }
  }

  // ---- commands ----

  void check_tokens(const CommandRecord& c) {
    const auto text = block_.text();
    for (std::size_t k = 0; k < c.tokens.size(); ++k) {
      const TokenSpan& t = c.tokens[k];
      // A token whose terminator lies outside the field was cut off by the end of the text.
      // Leaving here also skips the test of the closing bracket, which would say little about a
      // command that is not whole.
      if (t.terminator >= text_field_bytes) return;
      const Place at{"text", t.start};
      const unsigned length = static_cast<unsigned>(t.terminator - t.start);
      const std::string token = excerpt(t.start, t.terminator - 1u);
      const std::string which =
          command_name(c) + " parameter " + number(static_cast<unsigned>(k + 1)) + ": ";
      // A token that begins on a delimiter does not end there but runs to the next one, so what
      // looks like an empty parameter swallows the text after it. This is tested first, because
      // the swallowed text could otherwise be reported as too long or not a number.
      if (text[t.start] == ',' || text[t.start] == ']') {
        add(Severity::warning, "parameter-missing", at,
            which + "missing: its token starts at the \"" + shown(text[t.start]) +
                "\" and runs on to the next \",\" or \"]\" (\"" + token + "\")");
      } else if (length > max_token_characters) {
        add(Severity::error, "token-too-long", at,
            which + "\"" + token + "\" has " + number(length) +
                " characters; the player keeps 4 and the terminator, and would write the rest "
                "past its token buffer");
      } else if (!std::ranges::all_of(text.subspan(t.start, length),
                                      [](std::uint8_t ch) { return ch >= '0' && ch <= '9'; })) {
        // Five digits are caught above, so what gets here is short enough but holds something
        // other than 0 to 9; the message gives the value that the text pass made of it.
        add(Severity::warning, "token-cut-short", at,
            which + "\"" + token +
                "\" is not a plain number: its value is taken from its "
                "leading digits only (" +
                number(c.parameters[k]) + ")");
      }
    }
    // c.end is the delimiter of the last parameter the command takes. A "," there means that more
    // parameters follow, which the reader does not take as part of the command.
    if (c.end < text_field_bytes && text[c.end] != ']') {
      add(Severity::warning, "command-not-closed", {"text", c.start},
          command_name(c) + " ends at \"" + shown(text[c.end]) +
              "\" instead of \"]\": it has more parameters than it takes, and what follows is "
              "drawn as text");
    }
  }

  // Judges the values as parsed, apart from how they were written, which check_tokens has done.
  // Only T goes on to the second switch; the other letters are finished in the first.
  void check_parameters(const CommandRecord& c) {
    const auto p = c.parameters;
    const Place at{"text", c.start};
    const std::string name = command_name(c);
    // The value is part of the key, so a Tg with 300 and 400 gets two findings, while 300 given
    // twice in one command gets one. For 300 the message names 44, its low 8 bits.
    const auto colour_value = [&](unsigned v, const std::string& what) {
      if (v > 255) {
        add(Severity::warning, "colour-value", at,
            name + ": " + what + " " + number(v) + " is taken as " + number(v & 0xFF) +
                " (its low 8 bits)",
            std::nullopt, what + number(v));
      }
    };
    switch (c.letter) {
      case 'C':
        if (p[0] > 15) {
          add(Severity::error, "cycle-range", at,
              name + ": cycling range " + number(p[0]) +
                  " does not exist (0..15): the player would write past the cycling table");
        }
        return;
      case 'M':
        if ((p[0] & 0xFF) > 2) {
          add(Severity::warning, "music-mode", at,
              "M " + number(p[0]) + " is no mode (0 stop, 1 play, 2 restart): it acts as 1");
        }
        return;
      case 'P':
        if (c.sub_letter == 'c') {
          if (p[0] > 255) {
            add(Severity::warning, "palette-entry", at,
                "Pc: entry " + number(p[0]) + " is taken as " + number(p[0] & 0xFF));
          }
          for (std::size_t k = 1; k < 4; ++k) {
            if (p[k] > 63) {
              add(Severity::warning, "palette-colour", at,
                  "Pc: colour component " + number(p[k]) +
                      " is above 63; the DAC keeps its low 6 bits (" + number(p[k] & 63) + ")",
                  std::nullopt, number(static_cast<unsigned>(k)));
            }
          }
        } else {
          // The first entry is cut to 8 bits but the count is not. Entries 250 with a count of 6
          // end at 255 and pass; a count of 7 would need entry 256.
          const unsigned first = p[0] & 0xFF;
          if (p[1] == 0) {
            add(Severity::error, "palette-count", at,
                "Pr: a count of 0 is outside the format's limits (1 to 256 - first entry)");
          } else if (first + p[1] > 256) {
            add(Severity::error, "palette-range", at,
                "Pr: entries " + number(first) + ".." + number(first + p[1] - 1) +
                    " run past entry 255: the player would read past the picture's palette");
          }
        }
        return;
      case 'T':
        break;
      default:
        return;
    }
    switch (c.sub_letter) {
      case 'c':
        colour_value(p[0], "colour");
        // Tested on the low byte, so Tc 256 gets this finding as well as the one for a value above
        // 255.
        if ((p[0] & 0xFF) == 0) {
          add(Severity::warning, "text-invisible", at,
              "Tc 0: colour 0 is transparent, so the text drawn from here on is invisible");
        }
        return;
      case 'i':
      case 'g': {
        // This must come before the pattern's length is read below, as the number indexes
        // gradient_lengths; hence the early return.
        if (p[0] >= gradient_pattern_count) {
          add(Severity::error, "gradient-pattern", at,
              name + ": gradient pattern " + number(p[0]) +
                  " does not exist (0..8): the player would read a pattern from past its table");
          return;
        }
        if (c.sub_letter == 'g') {
          for (std::size_t k = 1; k < p.size(); ++k) colour_value(p[k], "colour");
          return;
        }
        colour_value(p[1], "start colour");
        // The length is added to the start colour to find the last one: start 250 with length 5
        // ends at 255 and passes, while length 6 reaches 256, which wraps to 0.
        const unsigned start = p[1] & 0xFF, n = block_.gradient_lengths()[p[0]];
        if (start + n > 255) {
          add(Severity::warning, "gradient-wraps", at,
              "Ti: colours " + number(start) + ".." + number(start + n) +
                  " run past 255 to 0 and on; colour 0 is transparent");
        }
        return;
      }
      default:
        return;
    }
  }

  // Which command last set what the state checks look at.
  void note_writes(const CommandRecord& c) {
    // Set for every command carried out, even one that writes none of the fields tracked below;
    // the price is one more check, whose repeated findings add() drops.
    dirty_ = true;
    const std::uint16_t at = c.start;
    if (c.letter == 'C') {
      // A range above 15 has been reported by check_parameters but still arrives here, so the
      // index must be bounded.
      if (c.parameters[0] < 16) cycle_writer_[c.parameters[0]] = at;
      return;
    }
    if (c.letter != 'T') return;
    switch (c.sub_letter) {
      case 'f':
      case 'd':
      case 's':
        // A font change also sets the glyph's top row, because the font setup centres the glyph
        // again. A bad offset is then laid to whichever of these commands or Tv came last. Ts sets
        // the step besides.
        font_writer_ = at;
        glyph_top_writer_ = at;
        if (c.sub_letter == 's') step_writer_ = at;
        return;
      case 'v':
        glyph_top_writer_ = at;
        return;
      case 'c':
      case 'i':
      case 'g':
        map_writer_ = at;
        return;
      case 'l':
      case 'r':
        window_writer_ = at;
        return;
      case 'w':
      case 't':
      case 'b':
        band_writer_ = at;
        return;
      default:
        return;
    }
  }

  // ---- the show's state at a glyph boundary ----

  Place place_of(std::optional<std::uint16_t> writer, const std::string& field) const {
    // With no writer the value still stands as the block had it at the start, so the field is to
    // blame.
    return writer ? Place{"text", writer} : Place{field, std::nullopt};
  }

  // Judges the whole state each time, not just the part a command changed. An old fault is found
  // again at each check, and add() keeps it to one finding as long as its writer is the same.
  void check_state(const ShowBlock& s, bool at_start) {
    dirty_ = false;
    check_font(s);
    check_glyph_top(s);
    check_step(s);
    check_window(s);
    check_band(s, at_start);
    check_cycles(s);
    if (sources_) {
      // Gathers from the whole colour map the colours whose palette entry the quantiser chose;
      // colour 0 is left out because it is transparent. The finding is made after the pass, as one
      // list.
      for (const std::uint8_t c : s.colour_map()) {
        if (c == 0 || !sources_->chosen_colours[c] || chosen_drawn_.contains(c)) continue;
        // Only the first chosen colour fixes the place of the finding, so this must run before the
        // insert below makes the set non-empty.
        if (chosen_drawn_.empty()) chosen_writer_ = map_writer_;
        chosen_drawn_.insert(c);
      }
    }
  }

  // What the folder's files leave to chance: characters of the text that a font file lacks,
  // and text colours that the quantiser chose.
  void check_authored_files() {
    if (!sources_) return;
    for (const ShowSources::FileWarning& w : sources_->file_warnings) {
      // The message doubles as the extra key: several files can give warnings with the same code
      // and field, and without it only the first would be kept.
      add(Severity::warning, w.code, {w.field, std::nullopt}, w.message, std::nullopt, w.message);
    }
    // Only fonts 3 and up have a slot. The characters found lacking in one font make one finding,
    // however often they are drawn.
    for (unsigned n = 3; n < font_count; ++n) {
      if (lacking_drawn_[n].none()) continue;
      const std::size_t slot = n - 3;
      std::string characters, wide, blank;
      std::size_t blanks = 0;
      // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
      // loop.
      for (int c = 0; c < 256; ++c) {
        if (!lacking_drawn_[n][static_cast<std::size_t>(c)]) continue;
        const std::string shown_c = utf8_of(cp437_to_unicode(static_cast<std::uint8_t>(c)));
        characters += (characters.empty() ? "" : " ") + shown_c;
        if (sources_->slot_too_wide[slot][static_cast<std::size_t>(c)])
          wide += (wide.empty() ? "" : " ") + shown_c;
        if (sources_->slot_blank[slot][static_cast<std::size_t>(c)]) {
          blank += (blank.empty() ? "" : " ") + shown_c;
          ++blanks;
        }
      }
      const std::size_t count = lacking_drawn_[n].count();
      // Three wordings: all lacking characters drawn blank, none of them, or a mixture, in which
      // the blank ones are listed by name. A mixture has at least two characters, so it needs no
      // singular.
      const std::string drawn =
          blanks == count ? std::string(count == 1 ? "it is" : "they are") + " drawn blank"
          : blanks == 0
              ? std::string(count == 1 ? "it is" : "they are") +
                    " drawn with the font's replacement glyph"
              : "they are drawn with the font's replacement glyph, and " + blank + " blank";
      add(Severity::warning, "font-lacks",
          {"font_slots[" + number(static_cast<unsigned>(slot)) + "]", std::nullopt},
          "font " + number(n) + " lacks " + characters + " (" +
              number(static_cast<unsigned>(count)) + (count == 1 ? " character" : " characters") +
              " of the text): " + drawn +
              (wide.empty() ? std::string()
                            : "; " + sources_->slot_files[slot] + " has " + wide +
                                  " only wider than 8 pixels"));
    }
    if (!chosen_drawn_.empty()) {
      std::string list;
      for (const int c : chosen_drawn_)
        list += (list.empty() ? "" : ", ") + number(static_cast<unsigned>(c));
      const bool one = chosen_drawn_.size() == 1;
      add(Severity::warning, "colour-chosen", place_of(chosen_writer_, "colour_map"),
          (one ? "the text's colour " : "the text's colours ") + list +
              (one ? " is a free palette entry, so the quantiser chose its colour"
                   : " are free palette entries, so the quantiser chose their colours") +
              " for the picture; give " + (one ? "it" : "them") + " in [picture.colours]");
    }
  }

  // Each early return guards a read further down: the font number indexes the tables, the slot
  // number is n - 3, and the height sets how many bytes of the slot are looked at. Keep the tests
  // in this order.
  void check_font(const ShowBlock& s) {
    const Place at = place_of(font_writer_, "font_number");
    const unsigned n = s.font_number();
    if (n >= font_count) {
      add(Severity::error, "font-number", at,
          "font " + number(n) +
              " does not exist (0..7): the player would read its height and "
              "source from past the font tables");
      return;
    }
    const unsigned id = s.font_bios_ids()[n] & 0xFF, height = s.font_heights()[n];
    const std::string font = "font " + number(n) + ": ";
    // A font the text selects is told at the command; the start font at the table entry.
    const auto table = [&](const std::string& field) {
      return place_of(font_writer_, field + "[" + number(n) + "]");
    };
    // The subtraction n - 3 below is unsigned and would wrap to a huge slot number for fonts 0 to
    // 2.
    if (id == 0 && n < 3) {
      add(Severity::error, "font-slot", table("font_bios_ids"),
          font +
              "source 0 names a font slot, but only fonts 3..7 have one: the player would "
              "take glyphs from before the slots");
      return;
    }
    if (id == 0) {
      const unsigned slot = n - 3;
      if (height == 0 || height > 16) {
        add(Severity::error, "font-height", table("font_heights"),
            font + number(height) + " rows from font slot " + number(slot) +
                ", which holds 256 glyphs of 1 to 16 rows: the player would read past the slot");
        return;
      }
      const auto glyphs = s.font_slots().subspan(slot * font_slot_bytes, 256u * height);
      // Only the rows in use are tested, 256 x 14 = 3584 bytes for a height of 14; what the slot
      // holds after them does not count. This is a warning and the checks go on.
      if (std::ranges::all_of(glyphs, [](std::uint8_t b) { return b == 0; })) {
        add(Severity::warning, "font-empty",
            place_of(font_writer_, "font_slots[" + number(slot) + "]"),
            font + "font slot " + number(slot) + " is empty: the text drawn in it is invisible");
      }
    } else {
      // 0 stands for an id without a ROM font; it cannot be mistaken for a height.
      const unsigned rom_height = id == 3 ? 8 : id == 2 ? 14 : id == 6 ? 16 : 0;
      if (rom_height == 0) {
        add(Severity::error, "font-rom", table("font_bios_ids"),
            font + "there is no ROM font " + number(id) +
                " (2 is the 8x14 font, 3 the 8x8, 6 the 8x16)");
        return;
      }
      if (height != rom_height) {
        add(Severity::error, "font-height", table("font_heights"),
            font + number(height) + " rows, but its ROM font has " + number(rom_height) +
                ": glyphs would be drawn from the wrong bytes, past the font at the end");
        return;
      }
    }
    const unsigned drawn = s.double_height() ? 2 * height : height;
    if (drawn > glyph_inner_rows) {
      add(Severity::error, "glyph-height", at,
          font + "double height makes " + number(drawn) +
              " rows; the glyph cell holds 32: the player would draw past the cell");
    }
  }

  // setup_font always centres the glyph in the cell; only a vertical offset from the text
  // can push it out.
  void check_glyph_top(const ShowBlock& s) {
    // The bottom edge may touch the cell's limit: a 16-row glyph at offset 16 ends at 32 and
    // passes, at 17 it does not.
    if (s.glyph_top() + s.glyph_height() > glyph_inner_rows) {
      add(Severity::error, "glyph-offset", place_of(glyph_top_writer_, "glyph_top"),
          "vertical offset " + number(s.glyph_top()) + " with a glyph of " +
              number(s.glyph_height()) +
              " rows passes the cell's 32 rows: the player would take colours from past the "
              "colour map and draw over the band's last row");
    }
  }

  void check_step(const ShowBlock& s) {
    const unsigned step = s.scroll_step();
    if (step != 2 && step != 4 && step != 8) {
      add(Severity::error, "scroll-step", place_of(step_writer_, "scroll_step"),
          "a step of " + number(step) +
              " pixels per frame: only 2, 4 and 8 exist (speed 0..3); the player would move "
              "the scroll buffer by a row length from past its table");
    }
  }

  void check_window(const ShowBlock& s) {
    const unsigned left = s.window_left(), right = s.window_right();
    // The left edge needs no test of its own against the screen: if left < right and right <= 320,
    // left is at most 319.
    if (left >= right) {
      add(Severity::error, "window", place_of(window_writer_, "window_left"),
          "the window runs from column " + number(left) + " to " + number(right) +
              ": the window must run left to right (left < right <= 320)");
    } else if (right > screen_width) {
      add(Severity::error, "window", place_of(window_writer_, "window_right"),
          "the window ends at column " + number(right) +
              ", past the screen's 320: the player would draw past the band's rows");
    }
  }

  void check_band(const ShowBlock& s, bool at_start) {
    const unsigned y = s.band_y(), mode = s.bounce_mode();
    const unsigned top = s.bounce_top(), bottom = s.bounce_bottom();
    // Tested for the start state alone, so the place is the field and never a command.
    if (at_start && y > last_band_row) {
      add(Severity::error, "band-row", {"band_y", std::nullopt},
          "the band starts at row " + number(y) +
              "; its 34 rows reach past the screen's last row unless it starts at row 166 or "
              "above");
    }
    // A still band does not travel between its limits, so they are not judged.
    if (mode == bounce_still) return;
    const Place at = place_of(band_writer_, "bounce_mode");
    // The bottom limit is one past the lowest row the band reaches: 167 lets it start at row 166,
    // and 166 + 34 rows = 200.
    if (bottom > last_band_row + 1) {
      add(Severity::error, "bounce-bottom", place_of(band_writer_, "bounce_bottom"),
          "the band bounces down to row " + number(bottom - 1) + " (bounce bottom " +
              number(bottom) + "); at most 167 keeps its 34 rows on the screen");
    }
    if (y == 0 && mode != bounce_down) {
      add(Severity::error, "band-top", at,
          "the band moves up from row 0: the player would take it to row 65535");
    }
    // With the bottom exclusive, a top of 10 needs a bottom of 12 or more, which leaves rows 10
    // and 11 to move between; a bottom of 11 leaves row 10 alone.
    if (top + 2 > bottom) {
      add(Severity::warning, "bounce-limits", at,
          "bounce top " + number(top) + " and bottom " + number(bottom) +
              " leave no row between them: the band turns without moving");
    }
  }

  void check_cycles(const ShowBlock& s) {
    std::array<bool, 256> text_colour{};
    // Colour 0 is never marked, as it is transparent; a range that covers entry 0 is not reported
    // for that.
    for (const std::uint8_t c : s.colour_map()) text_colour[c] = c != 0;
    for (unsigned r = 0; r < 16; ++r) {
      const std::uint8_t first = s.cycle_first()[r], last = s.cycle_last()[r];
      const std::uint8_t delay = s.cycle_delay()[r];
      if (s.cycle_direction()[r] == direction_stopped) continue;
      const std::string field = "cycle_first[" + number(r) + "]";
      const Place at = place_of(cycle_writer_[r], field);
      const std::string range =
          "cycling range " + number(r) + " (" + entries_of(first, last) + "): ";
      // The rest of the checks are skipped for such a range, since its two ends do not describe
      // what would be rotated.
      if (first == last) {
        add(Severity::error, "cycle-one-entry", at,
            range +
                "a range of one entry must be stopped; rotating it runs through all 256 "
                "entries of the palette");
        continue;
      }
      if (delay >= 128) {
        add(Severity::warning, "cycle-delay",
            place_of(cycle_writer_[r], "cycle_delay[" + number(r) + "]"),
            range + "delay " + number(delay) + " reads as negative, so it rotates every frame");
      }
      std::string shared;
      // The end is tested after the body, so the last entry is included and a range ending at 255
      // still stops. The 8-bit counter wraps: a range from 250 to 5 is walked as 250..255 and then
      // 0..5.
      for (std::uint8_t e = first;; ++e) {
        if (text_colour[e]) shared += (shared.empty() ? "" : ", ") + number(e);
        if (e == last) break;
      }
      if (!shared.empty()) {
        // The overlap can come from either side. The command that set the range is blamed first;
        // if the range stands as at the start but the text has set the colour map, that command
        // is. As one such command can collide with several ranges, the range number goes into the
        // key.
        const Place where =
            cycle_writer_[r] || !map_writer_ ? at : place_of(map_writer_, "colour_map");
        add(Severity::warning, "cycle-text-colours", where,
            range + "it covers colours the text is drawn in (" + shared +
                "), so the text's colours cycle too",
            std::nullopt, number(r));
      }
    }
  }

  const ShowBlock& block_;
  const ShowSources* sources_;
  std::vector<Finding> findings_;
  // The keys of the findings made so far, as add() builds them.
  std::set<std::string> reported_;
  // True when a command has been carried out since the last check_state.
  bool dirty_ = false;
  std::optional<std::uint16_t> music_started_at_;
  // The offset of the last command that wrote each group of fields; empty while the start value
  // still stands.
  std::optional<std::uint16_t> font_writer_, glyph_top_writer_, step_writer_, map_writer_,
      window_writer_, band_writer_;
  std::array<std::optional<std::uint16_t>, 16> cycle_writer_;
  // Indexed by font number, not by slot, so the entries for fonts 0 to 2 stay empty.
  std::array<std::bitset<256>, font_count> lacking_drawn_;
  std::set<int> chosen_drawn_;
  // The command that had set the colour map when the first chosen colour was found; empty if that
  // was the start map.
  std::optional<std::uint16_t> chosen_writer_;
};

}  // namespace

std::string json_string(std::string_view text) {
  // JSON is UTF-8: a file name in another encoding would make the whole line unreadable.
  const std::string s = well_formed_utf8(text);
  std::string out = "\"";
  for (const char ch : s) {
    // Where char is signed, bytes from 0x80 up would be negative and so fall under the test for
    // control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

namespace {

const char* severity_name(Severity s) {
  return s == Severity::error ? "error" : "warning";
}

}  // namespace

// Makes a new Checker for each call, so findings from one show cannot leak into the next. Sources
// may be null.
std::vector<Finding> check_show(const ShowBlock& block, const ShowSources* sources) {
  return Checker(block, sources).run();
}

// Warnings alone give false, and so does an empty list.
bool has_errors(const std::vector<Finding>& findings) {
  return std::ranges::any_of(findings,
                             [](const Finding& f) { return f.severity == Severity::error; });
}

namespace {

// Writes the start of a line, such as file:12:5: text offset 340. A line or column of 0 means that
// it is not known and is left out; without a source the show's name stands in for the file.
void write_place(std::ostream& out, const Finding& f, const std::string& show_name,
                 const std::filesystem::path& folder) {
  if (f.source) {
    out << (folder / f.source->file).string();
    if (f.source->line > 0) out << ":" << f.source->line;
    if (f.source->column > 0) out << ":" << f.source->column;
  } else {
    out << show_name;
  }
  if (f.text_offset)
    out << ": text offset " << *f.text_offset;
  else if (!f.field.empty())
    out << ": " << f.field;
}

}  // namespace

// Goes through the findings twice: once to count each kind, then to write them in their order.
// With `all` set, neither the grouping nor the limit on lines applies.
std::string findings_as_text(const std::vector<Finding>& findings, const std::string& show_name,
                             const std::filesystem::path& folder, bool all) {
  // Shown one by one up to this many of a kind; more are one line, the first of them.
  constexpr std::size_t most_of_a_kind = 3;
  constexpr std::size_t most_lines = 40;
  std::map<std::pair<Severity, std::string>, std::size_t> of_kind;
  for (const Finding& f : findings) ++of_kind[{f.severity, f.code}];
  std::ostringstream out;
  unsigned errors = 0, warnings = 0;
  std::size_t lines = 0, left_out = 0;
  std::set<std::pair<Severity, std::string>> told;
  for (const Finding& f : findings) {
    (f.severity == Severity::error ? errors : warnings) += 1;
    const auto kind = std::make_pair(f.severity, f.code);
    const std::size_t count = of_kind[kind];
    // Three findings of a kind are written as three lines; four become one line that says "the
    // first of 4 like it".
    const bool grouped = !all && count > most_of_a_kind;
    // The later ones of a grouped kind are dropped before the limit is looked at, so they are not
    // counted as left out a second time.
    if (grouped && !told.insert(kind).second) continue;
    if (!all && lines >= most_lines) {
      // The first of a grouped kind stands for all of them, so if it falls beyond the limit, the
      // whole count is left out with it.
      left_out += grouped ? count : 1;
      continue;
    }
    write_place(out, f, show_name, folder);
    out << ": " << severity_name(f.severity) << ": " << f.message << " [" << f.code << "]";
    if (grouped) out << " (the first of " << thousands(count) << " like it)";
    out << "\n";
    ++lines;
  }
  // told is filled only by grouped kinds, so this note appears exactly when something was
  // shortened.
  if (left_out > 0 || told.size() > 0) {
    if (left_out > 0)
      out << show_name << ": " << thousands(left_out) << " more not shown";
    else
      out << show_name << ": findings of a kind shown once";
    out << " (--all lists every finding)\n";
  }
  // The totals cover all findings, including those grouped or left out above.
  out << show_name << ": " << thousands(errors) << (errors == 1 ? " error, " : " errors, ")
      << thousands(warnings) << (warnings == 1 ? " warning\n" : " warnings\n");
  return out.str();
}

// The counts stand ahead of the list in the output, so they need a pass of their own. Unlike the
// text form, every finding is written.
std::string findings_as_json(const std::vector<Finding>& findings, const std::string& show_name,
                             const std::filesystem::path& folder) {
  std::ostringstream out;
  unsigned errors = 0, warnings = 0;
  for (const Finding& f : findings) (f.severity == Severity::error ? errors : warnings) += 1;
  out << "{\"show\": " << json_string(show_name) << ", \"errors\": " << errors
      << ", \"warnings\": " << warnings << ", \"findings\": [";
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    out << (i ? ",\n  " : "\n  ") << "{\"severity\": \"" << severity_name(f.severity)
        << "\", \"code\": " << json_string(f.code) << ", \"field\": " << json_string(f.field);
    // Members without a value are left out rather than written as null, so a reader must test
    // whether they are there.
    if (f.text_offset) out << ", \"offset\": " << *f.text_offset;
    if (f.note) out << ", \"note\": " << *f.note;
    if (f.source) {
      out << ", \"file\": " << json_string((folder / f.source->file).string());
      if (f.source->line > 0) out << ", \"line\": " << f.source->line;
      if (f.source->column > 0) out << ", \"column\": " << f.source->column;
    }
    out << ", \"message\": " << json_string(f.message) << "}";
  }
  out << (findings.empty() ? "]}\n" : "\n]}\n");
  return out.str();
}

}  // namespace marquee
