// The text reader and the command language: what a text draws and what its commands change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "player/player.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"
#include "show/show_block.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

// Runs short texts through the text reader and the command processor, and compares the characters
// that come out, and what the commands left in the show block and the machine, with fixed
// expectations. next_text_char supplies a character; process_commands carries out any commands met
// there and returns the next character to draw, or nothing at the end of the text. The place in
// the text is the block's text index, so a text has to be rewound before it is read again. Texts
// that share a fixture's player also share what earlier ones changed.
constexpr char end_of_text = '|';

class TextCommands : public ::testing::Test {
 protected:
  Player player{make_reference_block()};
  // Refers into player, as show does, so player has to stay declared first: members are
  // initialised in declaration order.
  ShowBlock& block = player.block();
  Show& show = player.show();

  // Zeroes the whole field so that no tail of a longer earlier text follows a shorter one, then
  // rewinds the reader. The bytes are copied, so a temporary string may be passed.
  void set_text(std::string_view text) {
    ASSERT_LE(text.size(), text_field_bytes);
    std::ranges::fill(block.text(), 0);
    std::memcpy(block.text().data(), text.data(), text.size());
    block.text_index() = text_index_before_start;
  }

  // What the scroller draws glyph by glyph until the end of the text, with "|" for the end.
  std::string drawn_to_end(std::size_t limit = 64) {
    std::string drawn;
    // The limit stops a text that never reports its end; the result then lacks the closing "|" and
    // cannot match an expectation that has one.
    while (drawn.size() < limit) {
      const auto ch = process_commands(show, next_text_char(show));
      if (!ch) return drawn + end_of_text;
      drawn += static_cast<char>(*ch);
    }
    return drawn;
  }
};

struct Example {
  const char* text;
  const char* drawn;
  void (*check)(const ShowBlock&, const Machine&);
};

// The examples of the command language, each followed by an end marker so that reading stops.
const Example examples[] = {
    {"AB[[CD[END]", "AB[CD|", nullptr},
    {"[Tf 1]HI[END]", "HI|",
     [](const ShowBlock& b, const Machine& pc) {
       EXPECT_EQ(b.font_number(), 1);
       EXPECT_EQ(b.glyph_height(), 14);
       EXPECT_EQ(glyph_source_address(b), pc.bios_font_location(2));
     }},
    {"[Ts 2][Td 1]GO[END]", "GO|",
     [](const ShowBlock& b, const Machine&) {
       EXPECT_EQ(b.scroll_step(), 8);
       EXPECT_EQ(b.row_move_words(), 160);
       EXPECT_EQ(b.double_height(), 1);
       EXPECT_EQ(b.glyph_height(), 28);  // font 3, 14 rows, doubled
       EXPECT_EQ(b.glyph_top(), 2);
     }},
    {"[Cc 1,32,47,0,3][END]", "|",
     [](const ShowBlock& b, const Machine&) {
       EXPECT_EQ(b.cycle_first()[1], 32);
       EXPECT_EQ(b.cycle_last()[1], 47);
       EXPECT_EQ(b.cycle_direction()[1], 0);
       EXPECT_EQ(b.cycle_delay()[1], 3);
       EXPECT_EQ(b.cycle_counter()[1], 0);
     }},
    {"[Pc 200,63,0,0][END]", "|",
     [](const ShowBlock& b, const Machine& pc) {
       EXPECT_EQ(pc.dac()[600], 63);
       EXPECT_EQ(pc.dac()[601], 0);
       EXPECT_EQ(pc.dac()[602], 0);
       EXPECT_EQ(b.rgb_scratch()[0], 63);
     }},
    {"[Pr 200,1][END]", "|",
     [](const ShowBlock& b, const Machine& pc) {
       // Bytes 597 to 605 are entries 199 to 201, three bytes each, so a restore that reaches a
       // neighbouring entry shows.
       for (int i = 597; i < 606; ++i)
         EXPECT_EQ(pc.dac()[i], i < 600 || i > 602 ? 0 : b.picture_palette()[i]) << i;
     }},
    {"[Tg 2,10,11,12,13,14,15,16,17][END]", "|",
     [](const ShowBlock& b, const Machine&) {
       for (int i = 0; i < 256; ++i) EXPECT_EQ(b.colour_map()[i], 10 + i % 8) << i;
     }},
    {"[Ti 4,100][END]", "|",
     [](const ShowBlock& b, const Machine&) {
       // Pattern 4 colours by row plus column: cell 255 is row 31, column 7, and gets 100 + 31 + 7
       // = 138.
       for (int i = 0; i < 256; ++i) EXPECT_EQ(b.colour_map()[i], 100 + i / 8 + i % 8) << i;
     }},
    {"[Tm 0,255,300,300,300,300,300,300][END]", "|",
     [](const ShowBlock& b, const Machine&) {
       const std::uint16_t want[8] = {0, 255, 300, 300, 300, 300, 300, 300};
       for (int i = 0; i < 8; ++i) EXPECT_EQ(b.mask_colours()[i], want[i]);
     }},
    {"[M 2][END]", "|", nullptr},
    {"[Sw 100][END]", "|",
     [](const ShowBlock&, const Machine& pc) { EXPECT_EQ(pc.tick_count(), 19u); }},
    {"[x]Y[END]", "x]Y|", nullptr},
    {"[Tz 5][END]", " 5]|", nullptr},
    {"[Enter][END]", "nter]|", nullptr},
    {"A[END]", "A|", nullptr},
};

// Each row gets its own player, so no row sees another's changes. The rows with unknown commands
// show how much is lost before drawing resumes: "[x]" loses only its bracket, "[Tz 5]" loses
// "[Tz".
TEST(TextCommandExamples, DrawAndChangeWhatTheLanguageSays) {
  for (const Example& example : examples) {
    SCOPED_TRACE(example.text);
    Player fresh(make_reference_block());
    ShowBlock& b = fresh.block();
    // A picture colour for entry 200 that differs from the DAC's power-on 0.
    b.picture_palette()[600] = 11;
    b.picture_palette()[601] = 22;
    b.picture_palette()[602] = 33;
    std::ranges::fill(b.text(), 0);
    std::memcpy(b.text().data(), example.text, std::strlen(example.text));
    std::string drawn;
    for (int i = 0; i < 64; ++i) {
      const auto ch = process_commands(fresh.show(), next_text_char(fresh.show()));
      if (!ch) {
        drawn += end_of_text;
        break;
      }
      drawn += static_cast<char>(*ch);
    }
    EXPECT_EQ(drawn, example.drawn);
    if (example.check) example.check(b, fresh.machine());
  }
}

// A command whose last token ends at a comma still gives up one more character, where its "]" was
// due. In "[Tc 5,6]X" the 5 ends at the comma, the 6 is dropped and "]X" is drawn; in the "[Pr"
// row the C is dropped the same way.
TEST_F(TextCommands, BracketsAndEndMarkersInEveryPosition) {
  const struct {
    const char* text;
    const char* drawn;
  } cases[] = {
      {"[[[Tf 1]A[END]", "[A|"},       // "[[" then a whole command
      {"[[END][END]", "[END]|"},       // "[" right before the marker hides it
      {"[E[END][END]", "[END]|"},      // the "[" that breaks "[E" is drawn, not read again
      {"[EN[END][END]", "[END]|"},     // "[EN" broken by "[": the "[" is drawn
      {"[END[END][END]", "[END]|"},    // likewise after "[END"
      {"[Tc 1][END]", "|"},            // the marker right after a command
      {"[Tc 1][[X[END]", "[X|"},       // "[[" right after a command
      {"[Tc 5,6]X[END]", "]X|"},       // one parameter too many: its "]" is drawn
      {"[Pr 200]AB,C]D[END]", "]D|"},  // one too few: the last token runs on to ","
      {"[Tg 9,1,2]X[END]", ",2]X|"},   // no pattern 9: no colours are read
      {"[END]", "|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_text(c.text);
    EXPECT_EQ(drawn_to_end(), c.drawn);
  }
}

TEST_F(TextCommands, EndMarkerAfterACommandLetsTheCommandActFirst) {
  set_text("[Tf 1][Tc 7][END]");
  EXPECT_EQ(drawn_to_end(), "|");
  EXPECT_EQ(block.font_number(), 1);
  EXPECT_EQ(block.colour_map()[0], 7);
}

// "[Tl" puts its one parameter into window_left, which makes the parsed number visible. It wraps
// at 16 bits: 65537 - 65536 = 1.
TEST_F(TextCommands, ParameterTokens) {
  const struct {
    const char* text;
    std::uint16_t value;
    const char* drawn;
  } cases[] = {
      {"[Tl 5x]C[END]", 5, "C|"},          // digit then letter: the digit's value
      {"[Tl x5]C[END]", 0, "C|"},          // a letter first: 0
      {"[Tl  5]C[END]", 0, "C|"},          // a space first: 0
      {"[Tl 0042]C[END]", 42, "C|"},       //
      {"[Tl 12345]C[END]", 12345, "C|"},   // five characters fill the token
      {"[Tl 123456]C[END]", 12345, "C|"},  // longer: only the first five are kept
      {"[Tl 65537]C[END]", 1, "C|"},       // 16-bit arithmetic
      {"[Tl ]AB]C[END]", 0, "C|"},         // empty: the token runs on to the next "]"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_text(c.text);
    EXPECT_EQ(drawn_to_end(), c.drawn);
    EXPECT_EQ(block.window_left(), c.value);
  }
  // The token never spills into the font table that follows it.
  EXPECT_EQ(block.font_heights()[0], 8);
  // Without a bound, the sixth digit would land on the first font height, just behind the
  // five-byte token. This text has no end marker, so the limit of 1 stops the reading after one
  // character.
  set_text("[Tl 123456]");
  drawn_to_end(1);
  EXPECT_EQ(std::string(block.number_token().begin(), block.number_token().end()), "12345");
  EXPECT_EQ(block.font_heights()[0], 8);
}

TEST_F(TextCommands, EmptyParameterInTheMiddleSwallowsTheNextOne) {
  // After "1," the next token starts at the second comma, which counts as its first character and
  // not as its end. It runs on to the comma after 47 and yields 0, so 0, 3 and 9 each fill the
  // field one place earlier than they would have.
  set_text("[Cc 1,,47,0,3,9]Q[END]");
  EXPECT_EQ(drawn_to_end(), "Q|");
  EXPECT_EQ(block.cycle_first()[1], 0);  // the token ",47," has no leading digit
  EXPECT_EQ(block.cycle_last()[1], 0);
  EXPECT_EQ(block.cycle_direction()[1], 3);
  EXPECT_EQ(block.cycle_delay()[1], 9);
}

// The step is twice the speed plus 2, except that speed 2 gives 8, as speed 3 does. It wraps at 16
// bits, so 65535 gives 0. Up to speed 3 the row move is 164 less half the step, as in 164 - 8 / 2
// = 160; the higher speeds here give 0.
TEST_F(TextCommands, SpeedGivesStepsAndRowMoves) {
  const struct {
    const char* text;
    std::uint16_t step, row_move_words;
  } cases[] = {{"[Ts 0][END]", 2, 163},     {"[Ts 1][END]", 4, 162}, {"[Ts 2][END]", 8, 160},
               {"[Ts 3][END]", 8, 160},     {"[Ts 4][END]", 10, 0},  {"[Ts 65535][END]", 0, 0},
               {"[Ts 9999][END]", 20000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    set_text(c.text);
    drawn_to_end();
    EXPECT_EQ(block.scroll_step(), c.step);
    EXPECT_EQ(block.row_move_words(), c.row_move_words);
  }
}

// Parameter 3 is a switch: an even mode becomes 1 and an odd one 0, so 4 gives 1 and 255 gives 0.
// Other values are stored as their low byte. The test for 3 comes before that cut, so 259 stores 3
// instead of switching.
TEST_F(TextCommands, BounceModeCommand) {
  const struct {
    std::uint8_t before;
    const char* text;
    std::uint8_t after;
  } cases[] = {{0, "[Tw 3][END]", 1},   {1, "[Tw 3][END]", 0}, {4, "[Tw 3][END]", 1},
               {255, "[Tw 3][END]", 0}, {4, "[Tw 0][END]", 0}, {0, "[Tw 4][END]", 4},
               {4, "[Tw 259][END]", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    block.bounce_mode() = c.before;
    set_text(c.text);
    drawn_to_end();
    EXPECT_EQ(block.bounce_mode(), c.after);
  }
}

TEST_F(TextCommands, ByteFieldsTakeTheLowEightBits) {
  set_text("[Tc 300][Td 256][Sb 256][END]");
  // Set to 1 so that the 0 expected below can only come from "[Td 256]", whose low byte is 0.
  // Likewise 300 - 256 = 44 for the colour.
  block.double_height() = 1;
  drawn_to_end();
  EXPECT_TRUE(std::ranges::all_of(block.colour_map(), [](std::uint8_t c) { return c == 44; }));
  EXPECT_EQ(block.double_height(), 0);
  EXPECT_FALSE(player.machine().blanked());  // compared whole: 256 is not 0
  set_text("[Sb 0][END]");
  drawn_to_end();
  EXPECT_TRUE(player.machine().blanked());
}

TEST_F(TextCommands, GradientFromAListKeepsTheEntryAfterIt) {
  // Pattern 4 needs entries 0 to 31 + 7 = 38, which is 39 colours, but the list form reads 38 and
  // fills entries 0 to 37. Entry 38 is marked here to show that it keeps its old value and is
  // still used.
  block.palette_work()[38] = 77;
  std::string text = "[Tg 4";
  for (int i = 1; i <= 38; ++i) text.append(",").append(std::to_string(i));
  set_text(text + "]Z[END]");
  EXPECT_EQ(drawn_to_end(), "Z|");
  for (int i = 0; i < 38; ++i) EXPECT_EQ(block.palette_work()[i], i + 1);
  EXPECT_EQ(block.palette_work()[38], 77);
  EXPECT_EQ(block.colour_map()[31 * 8 + 7], 77);  // the one cell that uses entry 38
  EXPECT_EQ(block.colour_map()[0], 1);
}

TEST_F(TextCommands, GradientFromAStartFillsOneEntryMore) {
  block.palette_work()[39] = 99;
  // The start form fills entry 38 too, and the colours wrap as bytes: 250 + 38 = 288 becomes 32.
  set_text("[Ti 4,250][END]");
  drawn_to_end();
  for (int i = 0; i <= 38; ++i) EXPECT_EQ(block.palette_work()[i], (250 + i) % 256) << i;
  EXPECT_EQ(block.palette_work()[39], 99);
  EXPECT_EQ(block.colour_map()[31 * 8 + 7], (250 + 38) % 256);
}

TEST_F(TextCommands, VerticalOffsetHoldsUntilTheNextFontSetup) {
  set_text("[Tv 3]A[Tf 0]B[END]");
  // A call carries out only the commands before the character it returns, so the offset can be
  // checked before "[Tf 0]" replaces it.
  ASSERT_EQ(process_commands(show, next_text_char(show)), 'A');
  EXPECT_EQ(block.glyph_top(), 3);
  ASSERT_EQ(process_commands(show, next_text_char(show)), 'B');
  EXPECT_EQ(block.glyph_top(), 12);  // the 8-row font's own offset
}

TEST_F(TextCommands, ValuesBeyondTheTablesChangeNothingOutsideThem) {
  // Copies the raw image from the first cycle table through the 768 bytes of palette_work, so a
  // stray write anywhere between them shows as well.
  const auto cycle_tables = [&] {
    const auto image = block.image();
    return std::vector<std::uint8_t>(image.begin() + field_offset::cycle_first,
                                     image.begin() + field_offset::palette_work + 768);
  };
  const auto before = cycle_tables();
  const std::vector<std::uint8_t> map_before(block.colour_map().begin(), block.colour_map().end());
  // Refused numbers must still have their parameters consumed, or the leftovers would be drawn
  // before the "|".
  set_text("[Cs 16,5][Cc 200,1,2,3,4][Cf 16,9][Cl 999,9][Cd 17,1][Ti 9,100][Tg 200][END]");
  EXPECT_EQ(drawn_to_end(), "|");
  EXPECT_EQ(cycle_tables(), before);
  EXPECT_TRUE(std::ranges::equal(block.colour_map(), map_before));
}

TEST_F(TextCommands, FontNumbersBeyondTheTablesAndSlotIdsOfBuiltInFonts) {
  set_text("[Tf 9][END]");  // font 9 is font 1: the 14-row ROM font
  drawn_to_end();
  // The number is kept as given; only the height and the glyph address are those of font 1.
  EXPECT_EQ(block.font_number(), 9);
  EXPECT_EQ(block.glyph_height(), 14);
  EXPECT_EQ(glyph_source_address(block), player.machine().bios_font_location(2));

  block.font_bios_ids()[0] = 0;  // font 0 as a slot font: three slots before slot 0
  set_text("[Tf 0][END]");
  drawn_to_end();
  EXPECT_EQ(glyph_source_address(block), block_address(field_offset::font_slots - 3 * 4096));
}

TEST_F(TextCommands, PaletteRestoreStopsAtTheLastEntry) {
  for (int i = 0; i < 768; ++i) block.picture_palette()[i] = static_cast<std::uint8_t>(i % 64);
  const std::vector<std::uint8_t> dac_before(player.machine().dac().begin(),
                                             player.machine().dac().end());
  // Ten entries are asked for from 250, but only 250 to 255 exist, so bytes 750 to 767 change and
  // nothing wraps round to entry 0.
  set_text("[Pr 250,10][END]");
  drawn_to_end();
  const auto dac = player.machine().dac();
  for (int i = 0; i < 768; ++i) {
    EXPECT_EQ(dac[i], i >= 750 ? block.picture_palette()[i] : dac_before[i]) << i;
  }
  set_text("[Pr 0,0][Pr 256,1][END]");  // no entries; entry 256 is entry 0 as a byte
  drawn_to_end();
  EXPECT_EQ(dac[0], block.picture_palette()[0]);
  EXPECT_EQ(dac[3], dac_before[3]);
}

TEST_F(TextCommands, TextWithoutEndMarkerEndsAtTheEndOfItsField) {
  // Fills the field to its last byte, so neither a marker nor a zero is there to stop the reader,
  // only the field's length.
  set_text(std::string(text_field_bytes, 'A'));
  std::size_t drawn = 0;
  while (process_commands(show, next_text_char(show))) ++drawn;
  EXPECT_EQ(drawn, text_field_bytes);
  EXPECT_TRUE(reader_ran_off_text(block));
  block.text_index() = text_index_before_start;  // as the scroller rewinds
  EXPECT_EQ(process_commands(show, next_text_char(show)), 'A');
}

struct Recorder : CommandObserver {
  struct Command {
    CommandRecord record;
    std::vector<std::uint16_t> parameters;  // the record's own span ends with the call
  };
  std::vector<Command> commands;
  void on_command(const CommandRecord& command) override {
    // Copies the parameters while their span is still valid; afterwards read this copy, not
    // record.parameters.
    commands.push_back({command, {command.parameters.begin(), command.parameters.end()}});
  }
};

TEST_F(TextCommands, TextOfOnlyCommandsEndsWithinOneCall) {
  // 1160 x 6 + 5 x 7 bytes of commands, then one cut off by the end of the field.
  std::string text;
  for (int i = 0; i < 1160; ++i) text += "[Tc 1]";
  for (int i = 0; i < 5; ++i) text += "[Tc 11]";
  text += "[Tc 9";
  ASSERT_EQ(text.size(), text_field_bytes);
  set_text(text);
  Recorder recorder;
  // One call has to get through all the commands, since none of them yields a character to return.
  // The colours 1, 11 and 9 differ so that the map tells which command acted last.
  EXPECT_EQ(process_commands(show, next_text_char(show), &recorder), std::nullopt);
  ASSERT_FALSE(recorder.commands.empty());
  EXPECT_TRUE(recorder.commands.front().record.carried_out);
  EXPECT_FALSE(recorder.commands.back().record.carried_out);
  EXPECT_EQ(recorder.commands.back().record.start, text_field_bytes - 5);
  EXPECT_EQ(block.colour_map()[0], 11);  // the cut-off "[Tc 9" did not act
}

TEST_F(TextCommands, PartialMarkerAtTheEndOfTheFieldEndsTheText) {
  std::string text(text_field_bytes - 3, 'A');
  // The field ends before "D]" could follow. The partial marker ends the text here, whereas "[EN"
  // broken by another "[" lets drawing go on.
  set_text(text + "[EN");
  block.text_index() = text_field_bytes - 4;  // the last 'A' was read last
  EXPECT_EQ(process_commands(show, next_text_char(show)), std::nullopt);
}

TEST_F(TextCommands, ObserverSeesEveryCommandWithItsParameters) {
  set_text("A[Pc 1,2,3,4][M 2]B[END]");
  Recorder recorder;
  EXPECT_EQ(process_commands(show, next_text_char(show), &recorder), 'A');
  EXPECT_EQ(process_commands(show, next_text_char(show), &recorder), 'B');
  ASSERT_EQ(recorder.commands.size(), 2u);
  const CommandRecord& pc = recorder.commands[0].record;
  // Start and end are the text positions of the command's "[" and "]", both included: after the A
  // at 0, "[Pc 1,2,3,4]" covers 1 to 12.
  EXPECT_EQ(pc.start, 1);
  EXPECT_EQ(pc.end, 12);
  EXPECT_EQ(pc.letter, 'P');
  EXPECT_EQ(pc.sub_letter, 'c');
  EXPECT_TRUE(pc.carried_out);
  EXPECT_EQ(recorder.commands[0].parameters, (std::vector<std::uint16_t>{1, 2, 3, 4}));
  const CommandRecord& music = recorder.commands[1].record;
  EXPECT_EQ(music.letter, 'M');
  // A command without a second letter reports 0 here.
  EXPECT_EQ(music.sub_letter, 0);
  EXPECT_EQ(music.start, 13);
  EXPECT_EQ(music.end, 17);
  EXPECT_EQ(recorder.commands[1].parameters, (std::vector<std::uint16_t>{2}));
}

}  // namespace
}  // namespace marquee
