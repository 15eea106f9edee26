// marquee check: every limit of the block format and the command language, found where it is
// broken and nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "authoring/text_pass.hpp"
#include "showfiles/builtin_show.hpp"
#include "support/show_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

using testing::set_note;
using testing::set_note_count;
using testing::set_text;

// A sound show to break: the ROM's 16-row font, a text, one note that plays.
ShowBlock clean_show() {
  ShowBlock block = make_reference_block();
  block.font_number() = 2;
  set_text(block, "Hello[END]");
  set_note(block, 0, 3, 0xA0, 480);
  set_note_count(block, 1);
  block.music_on() = 1;
  return block;
}

std::string listing(const std::vector<Finding>& findings) {
  return findings_as_text(findings, "show");
}

// The pass that check builds on: the show's own interpreter, telling where each token and
// each broken bracket sequence lies.
TEST(ShowCheck, TheTextPassTellsWhereTokensAndBrokenSequencesLie) {
  struct Recorder : TextPassObserver {
    std::ostringstream log;
    void on_command(const CommandRecord& c) override {
      log << c.letter << (c.sub_letter ? std::string(1, c.sub_letter) : "") << "@" << c.start
          << "..." << c.end;
      for (const TokenSpan& t : c.tokens) log << " " << t.start << "-" << t.terminator;
      log << ";";
    }
    void on_sequence(const SequenceRecord& s) override {
      log << "seq" << static_cast<int>(s.kind) << "@" << s.start << "..." << s.end << ";";
    }
    void on_drawn(std::uint16_t position, std::uint8_t c, const ShowBlock&) override {
      log << static_cast<char>(c) << position << ";";
    }
    void on_end(std::uint16_t position, bool ran_off, const ShowBlock&) override {
      log << "end@" << position << (ran_off ? " ran off" : "") << ";";
    }
  } recorder;
  ShowBlock block = clean_show();
  //        0         1         2
  //        0123456789012345678901234567
  set_text(block, "A[Pc 1,22,3,4][x[Tz[EN!][END]");
  run_text_pass(block, recorder);
  EXPECT_EQ(recorder.log.str(),
            "A0;Pc@1...13 5-6 7-9 10-11 12-13;seq0@14...15;x15;seq2@16...18;seq1@19...22;!22;"
            "]23;end@28;");
}

TEST(ShowCheck, SoundShowsHaveNoFindings) {
  ShowBlock every_command = clean_show();
  set_text(every_command,
           "[Cc 1,32,47,0,3][M 1][M 2][M 0][Pc 200,63,0,0][Pr 200,1][Pr 0,256][Sb 0][Sb 1]"
           "[Sw 0][Tf 1][Td 1][Ts 2][Ts 3][Tc 31][Ti 4,128][Tg 2,10,11,12,13,14,15,16,17][Tw 0]"
           "[Tw 3][Tl 0][Tr 320][Tt 0][Tb 165][Tm 0,255,300,300,300,300,300,300][Tv 2]AB[[C"
           "[Cs 1,9][Cd 1,2][Cf 1,5][Cl 1,5][Td 0][Tf 2][END]after the end");
  ShowBlock rest_octave = clean_show();
  set_note(rest_octave, 0, 9, 0xF0, 480);  // a rest ignores its octave
  const struct {
    const char* name;
    ShowBlock block;
  } shows[] = {{"builtin", make_builtin_show()},
               {"clean", clean_show()},
               {"every-command", every_command},
               {"rest-octave", rest_octave}};
  for (const auto& show : shows) {
    const std::vector<Finding> findings = check_show(show.block);
    EXPECT_TRUE(findings.empty()) << show.name << ":\n" << listing(findings);
  }
}

TEST(ShowCheck, EveryBrokenLimitIsFound) {
  using Change = std::function<void(ShowBlock&)>;
  const auto text = [](std::string s) { return [s](ShowBlock& b) { set_text(b, s); }; };
  const struct {
    const char* code;
    Severity severity;
    Change change;
    int offset;  // where in the text, -1 for a field
  } cases[] = {
      {"working-field", Severity::error, [](ShowBlock& b) { b.text_index() = 3; }, -1},
      {"working-field", Severity::error, [](ShowBlock& b) { b.column_counter() = 0; }, -1},
      {"fixed-table", Severity::warning, [](ShowBlock& b) { b.gradient_lengths()[0] = 5; }, -1},
      {"effect-number", Severity::error, [](ShowBlock& b) { b.opening_effect() = 4; }, -1},
      {"effect-number", Severity::error, [](ShowBlock& b) { b.entrance_effect() = 11; }, -1},
      {"effect-number", Severity::error, [](ShowBlock& b) { b.exit_effect() = 200; }, -1},
      {"cycle-one-entry", Severity::error,
       [](ShowBlock& b) { b.cycle_first()[1] = b.cycle_last()[1] = 9, b.cycle_direction()[1] = 0; },
       -1},
      {"cycle-delay", Severity::warning, [](ShowBlock& b) { b.cycle_delay()[0] = 130; }, -1},
      {"cycle-text-colours", Severity::warning,
       [](ShowBlock& b) { b.cycle_first()[0] = 20, b.cycle_last()[0] = 40; }, -1},
      {"band-row", Severity::error, [](ShowBlock& b) { b.band_y() = 167; }, -1},
      {"bounce-bottom", Severity::error,
       [](ShowBlock& b) { b.bounce_mode() = 1, b.bounce_bottom() = 168; }, -1},
      {"band-top", Severity::error, [](ShowBlock& b) { b.bounce_mode() = 1, b.band_y() = 0; }, -1},
      {"bounce-limits", Severity::warning,
       [](ShowBlock& b) { b.bounce_mode() = 0, b.bounce_top() = 100, b.bounce_bottom() = 101; },
       -1},
      {"window", Severity::error, [](ShowBlock& b) { b.window_left() = b.window_right() = 100; },
       -1},
      {"window", Severity::error, [](ShowBlock& b) { b.window_right() = 321; }, -1},
      {"scroll-step", Severity::error, [](ShowBlock& b) { b.scroll_step() = 3; }, -1},
      {"font-number", Severity::error, [](ShowBlock& b) { b.font_number() = 8; }, -1},
      {"font-slot", Severity::error,
       [](ShowBlock& b) { b.font_number() = 1, b.font_bios_ids()[1] = 0; }, -1},
      {"font-height", Severity::error,
       [](ShowBlock& b) { b.font_number() = 3, b.font_heights()[3] = 17, b.font_slots()[0] = 1; },
       -1},
      {"font-height", Severity::error,
       [](ShowBlock& b) { b.font_number() = 4, b.font_heights()[4] = 14; }, -1},
      {"font-rom", Severity::error,
       [](ShowBlock& b) { b.font_number() = 4, b.font_bios_ids()[4] = 9; }, -1},
      {"font-empty", Severity::warning, [](ShowBlock& b) { b.font_number() = 3; }, -1},
      {"note-count", Severity::error, [](ShowBlock& b) { set_note_count(b, 2492); }, -1},
      {"note-octave", Severity::error, [](ShowBlock& b) { set_note(b, 0, 9, 0xA0, 480); }, -1},
      {"note-articulation", Severity::error, [](ShowBlock& b) { set_note(b, 0, 3, 0xAB, 480); },
       -1},
      {"note-duration", Severity::error, [](ShowBlock& b) { set_note(b, 0, 3, 0xA0, 12288); }, -1},
      {"tune-empty", Severity::warning, [](ShowBlock& b) { set_note_count(b, 0); }, -1},
      {"tune-never-plays", Severity::warning, [](ShowBlock& b) { b.music_on() = 0; }, -1},
      {"no-end-marker", Severity::error, [](ShowBlock& b) { std::ranges::fill(b.text(), 'a'); },
       -1},
      {"no-end-marker", Severity::error, text("abc[END"), -1},
      {"not-a-command", Severity::warning, text("ab[x]c[END]"), 2},
      {"not-a-command", Severity::warning, text("ab[Tz 5]c[END]"), 2},
      {"partial-end-marker", Severity::warning, text("[Enter][END]"), 0},
      {"token-too-long", Severity::error, text("x[Tc 12345]y[END]"), 5},
      {"token-cut-short", Severity::warning, text("x[Tc 5a]y[END]"), 5},
      {"token-cut-short", Severity::warning, text("x[Tc  5]y[END]"), 5},
      {"parameter-missing", Severity::warning, text("x[Tc ]y,z][END]"), 5},
      {"parameter-missing", Severity::warning, text("[Pc 1,,2,3,4][END]"), 6},
      {"command-not-closed", Severity::warning, text("x[Tf 1,2]y[END]"), 1},
      {"music-mode", Severity::warning, text("[M 3][END]"), 0},
      {"cycle-range", Severity::error, text("[Cc 16,1,2,0,0][END]"), 0},
      {"cycle-range", Severity::error, text("[Cs 99,1][END]"), 0},
      {"cycle-one-entry", Severity::error, text("ab[Cc 1,5,5,0,0]c[END]"), 2},
      {"cycle-one-entry", Severity::error, text("[Cd 0,0][Cf 0,79][END]"), 8},
      {"cycle-text-colours", Severity::warning, text("a[Cc 0,20,40,0,1]b[END]"), 1},
      {"cycle-text-colours", Severity::warning, text("a[Ti 1,60]b[END]"), 1},
      {"palette-colour", Severity::warning, text("[Pc 1,64,0,0][END]"), 0},
      {"palette-entry", Severity::warning, text("[Pc 256,1,0,0][END]"), 0},
      {"palette-count", Severity::error, text("[Pr 0,0][END]"), 0},
      {"palette-range", Severity::error, text("[Pr 250,7][END]"), 0},
      {"text-invisible", Severity::warning, text("[Tc 0]a[END]"), 0},
      {"colour-value", Severity::warning, text("[Tc 300]a[END]"), 0},
      {"gradient-pattern", Severity::error, text("[Ti 9,1][END]"), 0},
      {"gradient-pattern", Severity::error, text("[Tg 9]a[END]"), 0},
      {"gradient-wraps", Severity::warning, text("[Ti 0,250][END]"), 0},
      {"font-number", Severity::error, text("ab[Tf 8]c[END]"), 2},
      {"font-empty", Severity::warning, text("ab[Tf 3]c[END]"), 2},
      {"scroll-step", Severity::error, text("[Ts 4]a[END]"), 0},
      {"window", Severity::error, text("[Tl 200][Tr 100]a[END]"), 8},
      {"window", Severity::error, text("[Tr 330]a[END]"), 0},
      {"bounce-bottom", Severity::error, text("[Tw 1][Tb 170]a[END]"), 6},
      {"glyph-offset", Severity::error, text("a[Tv 20]b[END]"), 1},
  };
  for (const auto& c : cases) {
    ShowBlock block = clean_show();
    c.change(block);
    const std::vector<Finding> findings = check_show(block);
    const auto found =
        std::ranges::find_if(findings, [&](const Finding& f) { return f.code == c.code; });
    ASSERT_NE(found, findings.end()) << c.code << " not found in:\n" << listing(findings);
    EXPECT_EQ(found->severity, c.severity) << c.code;
    if (c.offset >= 0) {
      EXPECT_EQ(found->text_offset,
                std::optional<std::uint16_t>(static_cast<std::uint16_t>(c.offset)))
          << c.code << ": " << found->message;
    }
    EXPECT_FALSE(found->message.empty());
    EXPECT_EQ(found->message.find('\n'), std::string::npos) << found->message;
    // A broken limit is told once, not once per glyph that meets it.
    EXPECT_EQ(std::ranges::count_if(findings,
                                    [&](const Finding& f) {
                                      return f.code == c.code &&
                                             f.text_offset == found->text_offset &&
                                             f.field == found->field;
                                    }),
              1)
        << c.code;
  }
}

// Check reads untrusted blocks: whatever their bytes, it ends with its findings.
TEST(ShowCheck, AnyBlockIsCheckedToTheEnd) {
  std::uint32_t state = 777;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  const std::string_view letters = "[[[]]],,,0123456789 CMPTSEND cdfgilmrstvwbx";
  for (int round = 0; round < 12; ++round) {
    ShowBlock block = round % 2 ? make_reference_block() : ShowBlock{};
    if (round % 2 == 0) {
      for (std::uint8_t& b : block.image()) b = next();
    }
    for (std::uint8_t& b : block.text())
      b = static_cast<std::uint8_t>(letters[next() % letters.size()]);
    const std::vector<Finding> findings = check_show(block);
    EXPECT_FALSE(findings.empty()) << "round " << round;
    for (const Finding& f : findings) EXPECT_FALSE(f.message.empty()) << f.code;
  }
}

TEST(ShowCheck, FindingsInAFolderPointIntoItsFiles) {
  testing::TempFolder folder("check-places");
  folder.write("show.toml", "[scroller]\nfont = 2\nband_row = 170\n\n[music]\non = true\n");
  folder.write("text.txt", "Hi there,\n  [Tf 8]X[END]");
  folder.write("tune.toml",
               "notes = [\n  { octave = 3, note = \"A\", ticks = 1 },\n  { octave = 12, note = "
               "\"B\", ticks = 1 },\n]\n");
  const BuiltShow built = build_show_folder(folder.path());
  const std::vector<Finding> findings = check_show(built.block, &built.sources);
  const auto place_of = [&](const std::string& code) -> std::string {
    for (const Finding& f : findings) {
      if (f.code == code && f.source) {
        return f.source->file + ":" + std::to_string(f.source->line) + ":" +
               std::to_string(f.source->column);
      }
    }
    return "none";
  };
  EXPECT_EQ(place_of("band-row"), "show.toml:3:12") << listing(findings);
  EXPECT_EQ(place_of("font-number"), "text.txt:2:3");
  EXPECT_EQ(place_of("note-octave"), "tune.toml:3:0");
  const std::string text = findings_as_text(findings, folder.path().string(), folder.path());
  EXPECT_NE(text.find((folder / "text.txt").string() +
                      ":2:3: text offset 11: error: font 8 does not exist"),
            std::string::npos)
      << text;
  const std::string json = findings_as_json(findings, "f", folder.path());
  EXPECT_NE(
      json.find("\"code\": \"font-number\", \"field\": \"text\", \"offset\": 11, \"file\": \"" +
                (folder / "text.txt").string() + "\", \"line\": 2, \"column\": 3"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"errors\": 3, \"warnings\": 0"), std::string::npos) << json;
}

}  // namespace
}  // namespace marquee
