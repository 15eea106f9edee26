// Shows built to break the player: whatever bytes a block holds, the run ends when its key has
// been read, after no more virtual time than the waits the show names, with the machine put
// back; and values that point past a table land on defined places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "machine/rom_fonts.hpp"
#include "player/player.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"
#include "show/show_block.hpp"
#include "support/show_fixtures.hpp"

namespace marquee {
namespace {

// The longest effects that a run may add around its frame loop, with room to spare: an
// opening glyph slide (16 ticks) and a column wipe in and out (320 frames each, two display
// frames apiece when the colour cycling of a frame outlasts the retrace).
constexpr Clock effects_allowance = 30 * second_cu;
constexpr Clock key_time = 3 * second_cu;

using testing::set_text;

std::string repeated(std::string_view piece) {
  std::string text;
  while (text.size() + piece.size() <= 7000) text += piece;
  return text;
}

struct HostileShow {
  const char* what;
  void (*make)(ShowBlock&);
  // Timer ticks of the waits that the show names before the key is read.
  Clock named_wait_ticks;
};

const HostileShow hostile_shows[] = {
    {"a text of only commands and no end marker",
     [](ShowBlock& b) { set_text(b, repeated("[Tc 5]") + "[Tc "); }, 0},
    // The first glyph reads the whole text, and so waits 777 times 1820 ticks: the show asks
    // for about 77,700 seconds before its first glyph, and gets them, but no more.
    {"S w 9999 everywhere",
     [](ShowBlock& b) {
       set_text(b, repeated("[Sw 9999]"));
       b.exit_effect() = 0;
     },
     777 * MachineServices::delay_ticks(9999)},
    {"band, window, glyph and speed values at their extremes",
     [](ShowBlock& b) {
       b.band_y() = 65535, b.bounce_top() = 65535, b.bounce_bottom() = 0, b.bounce_mode() = 1;
       b.window_left() = 0, b.window_right() = 65535;
       b.scroll_step() = 65535, b.column_counter() = 0x7FFF;
       for (std::size_t i = 0; i < 5; ++i) b.row_move_table()[i] = 0xFFFF;
       for (std::size_t i = 0; i < 8; ++i) b.font_heights()[i] = 0xFFFF;
       b.double_height() = 0xFF;
       set_text(b,
                "[Tv 65535]A[Ts 9999]B[Tl 400][Tr 0]C[Tt 0][Tb 65535][Tw 0]D[Tv 31]E"
                "[Tf 255][Td 0][Ts 65535][Tl 65535][Tr 65535]F[END]");
     },
     0},
    {"cycling ranges with equal ends in all 16 slots, rotating on every step",
     [](ShowBlock& b) {
       for (int r = 0; r < 16; ++r) {
         b.cycle_first()[r] = b.cycle_last()[r] = static_cast<std::uint8_t>(16 * r);
         b.cycle_direction()[r] = static_cast<std::uint8_t>(r % 2);
         b.cycle_delay()[r] = 0;
       }
       b.entrance_effect() = 4, b.exit_effect() = 3;  // wipes that cycle in every frame
     },
     0},
    {"a song whose header claims 65535 notes of every kind",
     [](ShowBlock& b) {
       b.song()[20] = 0xFF, b.song()[21] = 0xFF;
       for (std::size_t n = 0; n < max_song_notes; ++n) {
         std::uint8_t* note = &b.song()[song_header_bytes + 4 * n];
         note[0] = static_cast<std::uint8_t>(n * 7);
         note[1] = static_cast<std::uint8_t>(n * 37);
         note[2] = note[3] = n % 3 == 0 ? 0xFF : static_cast<std::uint8_t>(n % 5);
       }
       b.music_on() = 1;
       b.semitone_ratios()[3] = 0xFFFF, b.octave_base_hz()[8] = 0xFFFF;
     },
     0},
    {"effect numbers beyond both tables",
     [](ShowBlock& b) {
       b.opening_effect() = 255, b.entrance_effect() = 11, b.exit_effect() = 255;
     },
     0},
    {"the animated fade as entrance effect, with commands in its frames",
     [](ShowBlock& b) {
       b.entrance_effect() = 10;
       set_text(b, "[Pc 1,63,63,63][Tf 6][Td 1]A[Cc 0,9,9,1,0]B[M 2][Sb 0]C[Sb 1][END]");
     },
     0},
    {"a picture palette above the DAC's 6 bits, faded in and faded in again on exit",
     [](ShowBlock& b) {
       std::ranges::fill(b.picture_palette(), 0xFF);
       b.entrance_effect() = 9, b.exit_effect() = 9;
     },
     0},
    {"adapter register pairs of any value around a glyph slide",
     [](ShowBlock& b) {
       const std::uint8_t pairs[10] = {0x02, 0xFF, 0x04, 0x0C, 0x05, 0xFF, 0x06, 0xFF, 0x04, 0xFF};
       std::ranges::copy(pairs, b.plane2_access_pairs().begin());
       std::ranges::copy(pairs, b.text_mode_pairs().begin());
       b.opening_effect() = 2;
     },
     0},
    {"working fields left anywhere by the block",
     [](ShowBlock& b) {
       b.text_index() = 0x8000, b.note_index() = 0x8000, b.note_count() = 0xFFFF;
       b.tick_count() = 0xFFFF, b.sound_ticks() = 0xFFFF, b.total_ticks() = 0xFFFF;
       b.column_counter() = 0x8000, b.glyph_height() = 0xFFFF, b.glyph_top() = 0xFFFF;
       b.glyph_source()[0] = 0xFFFF, b.glyph_source()[1] = 0xFFFF;
       std::ranges::fill(b.cycle_counter(), 0x7F);
       std::ranges::fill(b.scroll_buffer(), 0xAA);
       b.music_on() = 1;
     },
     0},
    {"tables that point anywhere: gradient offsets, colour counts, fonts and ROM ids",
     [](ShowBlock& b) {
       for (std::size_t i = 0; i < 9; ++i) {
         b.gradient_pattern_table()[i] = static_cast<std::uint16_t>(0xFFFF - i);
         b.gradient_lengths()[i] = 255;
       }
       for (std::size_t i = 0; i < 8; ++i) b.font_bios_ids()[i] = i % 2 ? 0 : 0x55;
       b.font_heights()[1] = 0;
       std::string text;
       for (int p = 0; p < 9; ++p) text += "[Ti " + std::to_string(p) + ",250]x";
       text += "[Tg 4," + repeated("7,").substr(0, 2 * 255 - 1) + "]";
       for (int f = 0; f < 8; ++f) text += "[Tf " + std::to_string(f) + "]y";
       set_text(b, text + "[END]");
     },
     0},
};

TEST(HostileShows, RunsEndAfterNoMoreThanTheWaitsTheyName) {
  for (const HostileShow& hostile : hostile_shows) {
    SCOPED_TRACE(hostile.what);
    ShowBlock block = make_reference_block();
    hostile.make(block);
    Player player(block);
    Machine& pc = player.show().services.machine();
    pc.press_key_at(key_time);
    const RunEnded ended = player.run();
    EXPECT_EQ(ended.why, RunEnded::Why::terminated);
    EXPECT_EQ(ended.exit_code, 0);
    EXPECT_LE(pc.now(), key_time + hostile.named_wait_ticks * tick_cu + effects_allowance);
    EXPECT_GE(pc.now(), hostile.named_wait_ticks * tick_cu);
    EXPECT_EQ(pc.video_mode(), VideoMode::text);
    EXPECT_EQ(pc.speaker_gate(), 0);
    EXPECT_EQ(pc.dos_get_vector(0x1C), bios_tick_handler_address);
  }
}

TEST(HostileShows, AnySeparatorCharacterIsSkippedUnread) {
  for (const char separator : {' ', '=', ',', ']', '[', 'E', '\0', '\xFF'}) {
    SCOPED_TRACE(int{static_cast<unsigned char>(separator)});
    Player player(make_reference_block());
    ShowBlock& block = player.block();
    set_text(block, std::string("[Tc") + separator + "5][M" + separator + "1]A[END]");
    EXPECT_EQ(process_commands(player.show(), next_text_char(player.show())), 'A');
    EXPECT_EQ(block.colour_map()[0], 5);
    EXPECT_EQ(block.music_on(), 1);
  }
}

TEST(HostileShows, RomFontIdsBeyondTheThreeInUseFollowTheVideoBios) {
  const Machine pc;
  const struct {
    std::uint8_t id;
    std::span<const std::uint8_t> font;  // empty: a location whose bytes read as 0
    std::size_t first_glyph;
  } ids[] = {{1, rom_font_8(), 0},
             {3, rom_font_8(), 0},
             {4, rom_font_8(), 128},
             {2, rom_font_14(), 0},
             {5, rom_font_14(), 0},
             {6, rom_font_16(), 0},
             {7, rom_font_16(), 0},
             {0, {}, 0},
             {8, {}, 0},
             {0x55, {}, 0},
             {255, {}, 0}};
  for (const auto& c : ids) {
    SCOPED_TRACE(int{c.id});
    const FarPtr at = pc.bios_font_location(c.id);
    const std::size_t rows = c.font.empty() ? 16 : c.font.size() / 256;
    for (std::size_t byte = 0; byte < 64 * rows; ++byte) {
      const std::uint8_t expected = c.font.empty() ? 0 : c.font[c.first_glyph * rows + byte];
      ASSERT_EQ(pc.read_far_byte(FarPtr{at.segment, static_cast<std::uint16_t>(at.offset + byte)}),
                expected)
          << "byte " << byte;
    }
  }
}

}  // namespace
}  // namespace marquee
