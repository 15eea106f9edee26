// Glyph cells, colour maps, the scroll buffer, the band and its bounce.
#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "machine/rom_fonts.hpp"
#include "player/player.hpp"
#include "scroller/band.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"
#include "show/show_block.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

class Scroller : public ::testing::Test {
 protected:
  Player player{make_reference_block()};
  ShowBlock& block = player.block();
  Show& show = player.show();

  void set_text(std::string_view text) {
    std::ranges::fill(block.text(), 0);
    std::memcpy(block.text().data(), text.data(), text.size());
    block.text_index() = text_index_before_start;
  }
  // Font 3 (slot 0) with `rows` rows per glyph, every glyph byte `bits`.
  void use_slot_font(std::uint16_t rows, std::uint8_t bits) {
    block.font_number() = 3;
    block.font_heights()[3] = rows;
    std::ranges::fill(block.font_slots().first<font_slot_bytes>(), bits);
    setup_font(show);
  }
  void set_slot_glyph(std::uint8_t ch, std::uint16_t rows, std::uint8_t bits) {
    for (int r = 0; r < rows; ++r) block.font_slots()[ch * rows + r] = bits;
  }
  std::uint8_t cell(int row, int column) const {
    return block.glyph_column()[row * glyph_cell_width + column];
  }
  std::uint8_t buffer(int row, int column) const {
    return block.scroll_buffer()[row * scroll_buffer_stride + column];
  }
};

TEST_F(Scroller, GlyphCellGeometry) {
  const struct {
    std::uint16_t font_rows;
    std::uint8_t double_height;
    int vertical_offset;  // a T v value written after setup_font, or -1
    int height, top, first_row, last_row;
  } cases[] = {
      {8, 0, -1, 8, 12, 13, 20},  {14, 0, -1, 14, 9, 10, 23},       {16, 0, -1, 16, 8, 9, 24},
      {8, 1, -1, 16, 8, 9, 24},   {14, 1, -1, 28, 2, 3, 30},        {16, 1, -1, 32, 0, 1, 32},
      {8, 255, -1, 16, 8, 9, 24}, {7, 1, -1, 14, 9, 10, 23},        {1, 0, -1, 1, 15, 16, 16},
      {14, 0, 0, 14, 0, 1, 14},   {14, 0, 18, 14, 18, 19, 32},      {14, 0, 20, 14, 20, 21, 32},
      {14, 0, 32, 14, 32, 0, -1}, {14, 0, 40000, 14, 40000, 0, -1}, {0, 0, -1, 0, 16, 0, -1},
      {20, 1, -1, 32, 0, 1, 32},  {600, 0, -1, 32, 0, 1, 32},
  };
  // Map row m holds colour m + 1, so a pixel shows the cell row it was drawn on.
  for (int i = 0; i < 256; ++i) block.colour_map()[i] = static_cast<std::uint8_t>(i / 8 + 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rows " << c.font_rows << " double "
                                      << int{c.double_height} << " offset " << c.vertical_offset);
    block.double_height() = c.double_height;
    use_slot_font(c.font_rows, 0xFF);
    if (c.vertical_offset >= 0) block.glyph_top() = static_cast<std::uint16_t>(c.vertical_offset);
    EXPECT_EQ(block.glyph_height(), c.height);
    EXPECT_EQ(block.glyph_top(), c.top);
    render_glyph(show, 'A');
    for (int row = 0; row < glyph_cell_rows; ++row) {
      const bool lit = row >= c.first_row && row <= c.last_row;
      for (int column = 0; column < glyph_cell_width; ++column) {
        ASSERT_EQ(cell(row, column), lit ? row : 0) << "row " << row << " column " << column;
      }
    }
  }
}

TEST_F(Scroller, DoubleHeightDrawsEveryGlyphByteOnTwoRows) {
  block.double_height() = 1;
  use_slot_font(7, 0);
  for (int r = 0; r < 7; ++r) block.font_slots()[255 * 7 + r] = static_cast<std::uint8_t>(1 << r);
  render_glyph(show, 255);
  // glyph_top 9: byte r on rows 10 + 2r and 11 + 2r.
  for (int row = 0; row < glyph_cell_rows; ++row) {
    const int byte = row >= 10 && row < 24 ? (row - 10) / 2 : -1;
    for (int column = 0; column < glyph_cell_width; ++column) {
      const bool lit = byte >= 0 && column == 7 - byte;
      EXPECT_EQ(cell(row, column), lit ? 31 : 0) << "row " << row << " column " << column;
    }
  }
}

TEST_F(Scroller, BuiltInAndSlotFontsGiveTheirOwnGlyphs) {
  const struct {
    std::uint8_t font;
    std::span<const std::uint8_t> rom;
    int rows;
  } fonts[] = {
      {0, rom_font_8(), 8}, {1, rom_font_14(), 14}, {2, rom_font_16(), 16}, {7, rom_font_16(), 16}};
  for (const auto& f : fonts) {
    for (const int ch : {0, int{'g'}, 0xDB, 255}) {
      SCOPED_TRACE(::testing::Message() << "font " << int{f.font} << " char " << ch);
      block.font_number() = f.font;
      setup_font(show);
      render_glyph(show, static_cast<std::uint8_t>(ch));
      const int top = block.glyph_top();
      for (int r = 0; r < f.rows; ++r) {
        const std::uint8_t bits = f.rom[ch * f.rows + r];
        for (int column = 0; column < glyph_cell_width; ++column) {
          EXPECT_EQ(cell(top + 1 + r, column), bits & (0x80 >> column) ? 31 : 0);
        }
      }
    }
  }
  // Font 3 of the reference block: slot 0, 14 rows, glyph 255 ending at slot byte 3583.
  block.font_number() = 3;
  setup_font(show);
  block.font_slots()[255 * 14 + 13] = 0x01;
  render_glyph(show, 255);
  EXPECT_EQ(cell(23, 7), 31);
  EXPECT_EQ(cell(22, 7), 0);
}

TEST_F(Scroller, ColourMapZeroIsTransparent) {
  use_slot_font(14, 0xFF);
  std::ranges::fill(block.colour_map(), 0);
  block.colour_map()[9 * 8 + 3] = 5;  // cell row 10, column 3
  render_glyph(show, 'A');
  for (int row = 0; row < glyph_cell_rows; ++row) {
    for (int column = 0; column < glyph_cell_width; ++column) {
      EXPECT_EQ(cell(row, column), row == 10 && column == 3 ? 5 : 0);
    }
  }
}

// The nine patterns as the format describes them: where the first colour lies, where the
// highest index lies, and which indices each uses.
TEST_F(Scroller, GradientPatterns) {
  const struct {
    std::uint16_t pattern;
    int highest;                            // indices used: 0..highest
    std::vector<std::array<int, 3>> cells;  // row, column, index
  } cases[] = {
      {0, 31, {{31, 0, 0}, {31, 7, 0}, {0, 3, 31}}},  // first colour at the bottom
      {1, 31, {{0, 0, 0}, {0, 7, 0}, {31, 5, 31}}},   // first colour at the top
      {2, 7, {{0, 0, 0}, {20, 0, 0}, {9, 7, 7}}},     // first colour at the left
      {3, 7, {{0, 7, 0}, {20, 7, 0}, {9, 0, 7}}},     // first colour at the right
      {4, 38, {{0, 0, 0}, {31, 7, 38}, {1, 1, 2}}},   // first at top left
      {5, 38, {{0, 7, 0}, {31, 0, 38}, {1, 6, 2}}},   // first at top right
      {6, 38, {{31, 0, 0}, {0, 7, 38}, {30, 1, 2}}},  // first at bottom left
      {7, 38, {{31, 7, 0}, {0, 0, 38}, {30, 6, 2}}},  // first at bottom right
      {8,
       18,
       {{15, 3, 0},
        {15, 4, 0},
        {16, 3, 0},
        {16, 4, 0},  // first in the centre
        {0, 0, 18},
        {0, 7, 18},
        {31, 0, 18},
        {31, 7, 18},
        {14, 3, 1},
        {16, 5, 1}}},
  };
  // Colour list entry i holds colour 100 + i, so a map entry tells the index it came from.
  for (int i = 0; i < 40; ++i) block.palette_work()[i] = static_cast<std::uint8_t>(100 + i);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pattern " << c.pattern);
    apply_gradient(show, c.pattern);
    const auto map = block.colour_map();
    for (const auto& [row, column, index] : c.cells) {
      EXPECT_EQ(map[row * 8 + column], 100 + index) << "row " << row << " column " << column;
    }
    std::vector<bool> used(256, false);
    for (const std::uint8_t colour : map) used[colour] = true;
    for (int index = 0; index < 40; ++index) {
      EXPECT_EQ(used[100 + index], index <= c.highest) << "index " << index;
    }
  }
  // Only nine patterns exist: a tenth leaves the map as it is.
  const std::vector<std::uint8_t> before(block.colour_map().begin(), block.colour_map().end());
  apply_gradient(show, 9);
  EXPECT_TRUE(std::ranges::equal(block.colour_map(), before));
}

TEST_F(Scroller, BouncePositions) {
  const struct {
    std::uint16_t band_y;
    std::uint8_t mode;
    std::uint16_t top, bottom;
    std::vector<std::pair<int, int>> steps;  // (band_y, bounce_mode) after each step
  } cases[] = {
      {162, 0, 0, 165, {{163, 0}, {164, 0}, {164, 1}, {163, 1}}},
      {3, 1, 0, 165, {{2, 1}, {1, 1}, {1, 0}, {2, 0}}},
      {3, 255, 0, 165, {{2, 255}, {1, 255}, {1, 0}, {2, 0}}},
      {80, 4, 0, 165, {{80, 4}, {80, 4}}},
      {170, 0, 0, 165, {{170, 1}, {169, 1}}},  // outside the limits: turns without moving
      {10, 2, 20, 165, {{10, 0}, {11, 0}}},
      {0, 1, 0, 165, {{0, 0}, {1, 0}}},  // row 0 moving up: turns there
      {0, 1, 5, 165, {{0, 0}, {1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "from " << c.band_y << " mode " << int{c.mode});
    block.band_y() = c.band_y;
    block.bounce_mode() = c.mode;
    block.bounce_top() = c.top;
    block.bounce_bottom() = c.bottom;
    for (const auto& [y, mode] : c.steps) {
      bounce_step(show);
      EXPECT_EQ(block.band_y(), y);
      EXPECT_EQ(block.bounce_mode(), mode);
    }
  }
  // Bouncing between 0 and 165 never puts the band's top row on 0 or 165.
  block.band_y() = 80;
  block.bounce_mode() = 0;
  block.bounce_top() = 0;
  block.bounce_bottom() = 165;
  int lowest = 80, highest = 80;
  for (int frame = 0; frame < 1000; ++frame) {
    bounce_step(show);
    lowest = std::min<int>(lowest, block.band_y());
    highest = std::max<int>(highest, block.band_y());
  }
  EXPECT_EQ(lowest, 1);
  EXPECT_EQ(highest, 164);
}

TEST_F(Scroller, CompositorWindowMasksAndTransparency) {
  show.services.set_video_mode(0x13);
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      block.picture_pixels()[y * screen_width + x] = static_cast<std::uint8_t>(1 + (x + y) % 7);
    }
  }
  // Text colour 200 on rows 1..32 everywhere, except a transparent column 15.
  for (int row = 1; row <= 32; ++row) {
    for (int x = 0; x < scroll_buffer_stride; ++x) {
      block.scroll_buffer()[row * scroll_buffer_stride + x] = x == 15 ? 0 : 200;
    }
  }
  const struct {
    std::uint16_t left, right;
    int first_text, last_text;  // columns that can show text
  } windows[] = {{10, 20, 10, 19}, {0, 320, 0, 319}, {0, 319, 0, 318}, {300, 400, 300, 319},
                 {20, 10, 1, 0},   {5, 5, 1, 0},     {400, 500, 1, 0}};
  for (int i = 0; i < 8; ++i) block.mask_colours()[i] = 0x0115;
  block.mask_colours()[5] = 3;  // picture colour 3 stays in front of the text
  for (const auto& w : windows) {
    for (const int band_y : {50, 166, 180}) {
      SCOPED_TRACE(::testing::Message()
                   << "window " << w.left << ".." << w.right << " band " << band_y);
      block.window_left() = w.left;
      block.window_right() = w.right;
      block.band_y() = static_cast<std::uint16_t>(band_y);
      run_to_end(compose_band(show));
      const int top = std::min<int>(band_y, 166);  // a band lower down is drawn at 166
      const auto screen = player.machine().frame_buffer();
      for (int k = 0; k < band_rows; ++k) {
        for (int x = 0; x < screen_width; ++x) {
          const std::uint8_t picture = block.picture_pixels()[(top + k) * screen_width + x];
          const bool text =
              k >= 1 && k <= 32 && x != 15 && x >= w.first_text && x <= w.last_text && picture != 3;
          ASSERT_EQ(screen[(top + k) * screen_width + x], text ? 200 : picture)
              << "row " << k << " column " << x;
        }
      }
    }
  }
  EXPECT_TRUE(is_mask_colour(show, 3));
  EXPECT_FALSE(is_mask_colour(show, 0x15));  // 0x0115 is no colour
}

TEST_F(Scroller, GlyphsEnterByTheSignedCounter) {
  set_text("ABCDEFGHIJ[END]");
  use_slot_font(14, 0x80);
  const struct {
    std::uint16_t speed_step;
    std::uint16_t counter;
    std::vector<int> index_after_frame;
  } cases[] = {
      {2, 8, {0, 0, 0, 0, 1, 1, 1, 1, 2}},       // every fourth frame
      {4, 8, {0, 0, 1, 1, 2}},                   // every second frame
      {8, 8, {0, 1, 2, 3}},                      // every frame
      {8, 0xFFF0, {0xFFFF, 0xFFFF, 0xFFFF, 0}},  // -16 counts up to 8 first
      {8, 6, {0xFFFF, 0}},
      {2, 7, {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.speed_step << " counter " << c.counter);
    block.text_index() = text_index_before_start;
    block.scroll_step() = c.speed_step;
    setup_font(show);
    block.column_counter() = c.counter;
    for (const int index : c.index_after_frame) {
      run_to_end(scroller_step(show));
      EXPECT_EQ(block.text_index(), index);
    }
  }
}

TEST_F(Scroller, GlyphEntersTheMarginAndTheBufferShiftsLeft) {
  set_text("A[END]");
  use_slot_font(14, 0);
  set_slot_glyph('A', 14, 0xC1);    // columns 0, 1 and 7
  run_to_end(scroller_step(show));  // step 2: the glyph enters at 320 and moves to 318
  for (int row = 0; row < band_rows; ++row) {
    const bool glyph_row = row >= 10 && row <= 23;
    for (int x = 300; x < scroll_buffer_stride; ++x) {
      const int glyph_column = x - 318;
      // Columns 326 and 327 keep what the margin held before the shift: glyph columns 6, 7.
      const int source = x >= 326 ? x - 320 : glyph_column;
      const bool lit = glyph_row && source >= 0 && (source == 0 || source == 1 || source == 7);
      EXPECT_EQ(buffer(row, x), lit ? 31 : 0) << "row " << row << " column " << x;
    }
  }
}

// Characters follow each other with no gap and no overlap, across speed changes.
TEST_F(Scroller, SpeedChangesLeaveNoGap) {
  std::string text;
  for (const char* speed : {"[Ts 3]", "[Ts 0]", "[Ts 1]", "[Ts 2]", "[Ts 0]", "[Ts 3]"}) {
    text += speed;
    text += "AAAAAAA";
  }
  set_text(text + "[END]");
  use_slot_font(14, 0x80);  // every glyph lights its leftmost column only
  for (int frame = 0; frame < 160; ++frame) {
    run_to_end(scroller_step(show));
    int previous = -1;
    for (int x = 0; x < screen_width; ++x) {
      if (buffer(12, x) == 0) continue;
      if (previous >= 0) {
        ASSERT_EQ(x - previous, 8) << "frame " << frame << " column " << x;
      }
      previous = x;
    }
  }
}

TEST_F(Scroller, EndMarkerDrawsOneSpaceThenTheTextAgain) {
  set_text("A[END]");
  use_slot_font(14, 0);
  set_slot_glyph('A', 14, 0x81);
  set_slot_glyph(' ', 14, 0x3C);  // a slot font may have a visible space
  block.scroll_step() = 8;
  setup_font(show);
  const struct {
    std::uint8_t bits;
    std::uint16_t index;
  } frames[] = {{0x81, 0}, {0x3C, 0xFFFF}, {0x81, 0}, {0x3C, 0xFFFF}};
  for (const auto& f : frames) {
    run_to_end(scroller_step(show));
    EXPECT_EQ(block.text_index(), f.index);
    for (int column = 0; column < 8; ++column) {
      EXPECT_EQ(cell(12, column), f.bits & (0x80 >> column) ? 31 : 0);
    }
  }
}

TEST_F(Scroller, ShiftStaysInsideTheBufferWhateverTheTableSays) {
  for (int x = 0; x < scroll_buffer_stride; ++x) {
    for (int row = 0; row < band_rows; ++row) {
      block.scroll_buffer()[row * scroll_buffer_stride + x] =
          static_cast<std::uint8_t>(x % 250 + 1);
    }
  }
  std::ranges::fill(block.glyph_column(), 0xEE);
  const std::vector<std::uint8_t> original(block.scroll_buffer().begin(),
                                           block.scroll_buffer().end());
  const struct {
    std::uint16_t step;
    std::uint16_t table_word;  // every row_move_table entry
    int row_move_words;        // written over what setup_font derived, or -1
    int moved;                 // pixels that take the value `step` to their right
  } cases[] = {{2, 0xFFFF, -1, 326}, {2, 100, -1, 200},    {1, 0xFFFF, -1, 327}, {5, 0, -1, 0},
               {300, 0xFFFF, -1, 0}, {300, 0, 0xFFFF, 28}, {400, 0, 0xFFFF, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << " table " << c.table_word);
    std::ranges::copy(original, block.scroll_buffer().begin());
    for (int i = 0; i < 5; ++i) block.row_move_table()[i] = c.table_word;
    block.scroll_step() = c.step;
    setup_font(show);
    if (c.row_move_words >= 0)
      block.row_move_words() = static_cast<std::uint16_t>(c.row_move_words);
    block.column_counter() = 0;  // no glyph this frame
    run_to_end(scroller_step(show));
    for (int row = 0; row < band_rows; ++row) {
      for (int x = 0; x < scroll_buffer_stride; ++x) {
        const int source = x < c.moved ? x + c.step : x;
        ASSERT_EQ(buffer(row, x), original[row * scroll_buffer_stride + source])
            << "row " << row << " column " << x;
      }
    }
    EXPECT_TRUE(
        std::ranges::all_of(block.glyph_column(), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(block.column_counter(), c.step);
  }
}

// ---- whole shows ------------------------------------------------------------------------------

// A small show whose only moving part is the scroller: no opening effect, the instant wipe, no
// cycling, no tune; a striped picture with a palette of distinct colours.
ShowBlock text_show(std::string_view text) {
  ShowBlock block = make_reference_block();
  block.cycle_direction()[0] = 2;
  for (int i = 0; i < 256; ++i) {
    block.picture_palette()[3 * i] = static_cast<std::uint8_t>(i % 64);
    block.picture_palette()[3 * i + 1] = static_cast<std::uint8_t>(i * 7 % 64);
    block.picture_palette()[3 * i + 2] = static_cast<std::uint8_t>(63 - i % 64);
  }
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      block.picture_pixels()[y * screen_width + x] =
          static_cast<std::uint8_t>(1 + (x / 10 + y / 12) % 15);
    }
  }
  std::ranges::fill(block.text(), 0);
  std::memcpy(block.text().data(), text.data(), text.size());
  return block;
}

HeadlessOptions seconds(double s) {
  HeadlessOptions options;
  options.run_limit = static_cast<Clock>(s * 1000) * (second_cu / 1000);
  return options;
}

TEST(ScrollerShows, EveryFontHeightAndGradient) {
  ShowBlock block = text_show(
      "[Ts 3]0:[Tf 0]Ag 1:[Tf 1]Ag 2:[Tf 2]Ag 3:[Tf 3]Ag 4:[Tf 4]Ag 5:[Tf 5]Ag 6:[Tf 6]Ag "
      "7:[Tf 7]Ag [Td 1]x2[Tf 0]Ag[Tf 2]Ag[Tf 5]Ag[Td 0] [Tv 0]top[Tv 18]low[Tf 2] "
      "[Ti 0,40]V0[Ti 1,40]V1[Ti 2,40]H2[Ti 3,40]H3[Ti 4,40]D4[Ti 5,40]D5[Ti 6,40]D6"
      "[Ti 7,40]D7[Ti 8,40]C8 [Tg 2,20,21,22,23,24,25,26,27]list[Tc 0]hidden[Tc 9]nine "
      "[Ts 0]slow[Ts 1]four[Ts 2]eight[END]");
  // Fonts 4..7 come from slots 1..4: a 16-row, an 8-row, a 12-row and a 5-row font, each
  // glyph a box with the character code in its middle rows.
  const std::uint16_t heights[4] = {16, 8, 12, 5};
  for (int slot = 1; slot <= 4; ++slot) {
    const std::uint16_t h = heights[slot - 1];
    block.font_bios_ids()[3 + slot] = 0;
    block.font_heights()[3 + slot] = h;
    for (int ch = 0; ch < 256; ++ch) {
      for (int r = 0; r < h; ++r) {
        block.font_slots()[slot * font_slot_bytes + ch * h + r] =
            r == 0 || r == h - 1 ? 0xFF : static_cast<std::uint8_t>(0x81 | (ch & 0x3C));
      }
    }
  }
  // Slot 0 (font 3): a 14-row font of diagonal strokes.
  for (int ch = 0; ch < 256; ++ch) {
    for (int r = 0; r < 14; ++r) {
      block.font_slots()[ch * 14 + r] = static_cast<std::uint8_t>(0xC0 >> (r % 7) | (ch & 1));
    }
  }
  testing::expect_golden_text("scroller-fonts.trace", testing::trace_of(block, seconds(4)));
}

TEST(ScrollerShows, BounceWindowMasksPaletteAndScreen) {
  ShowBlock block = text_show(
      "[Ts 2][Tt 60][Tb 110][Tw 0]bounce [Tm 2,5,300,300,300,300,300,300]masked "
      "[Tl 40][Tr 280]window [Pc 9,63,63,0][Tc 9]yellow [Pr 9,1]back [Cc 3,1,15,0,2]cycle "
      "[Tw 3]up[Tw 3]down[Tw 4]still[Sb 0]dark[Sb 1]light[Sw 5]wait[Tw 1][Tl 0][Tr 320]"
      "[Tm 300,300,300,300,300,300,300,300]again [END]");
  block.band_y() = 70;
  block.font_number() = 2;  // the reference block's slot font is empty
  testing::expect_golden_text("scroller-band.trace", testing::trace_of(block, seconds(5)));
}

// Random texts and random scroller fields: every frame ends, and nothing outside the fields
// that the scroller and its commands own changes. Run under the sanitize preset, this is also
// the check that no access leaves the block's buffers.
TEST(ScrollerShows, HostileBlocksStayInsideTheirBuffers) {
  std::uint32_t seed = 12345;
  const auto random = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  // Commands of every letter and sub-letter with hostile numbers, mixed with stray brackets,
  // partial markers and plain characters; no end marker, so the text runs into its field end.
  const auto hostile_text = [&] {
    constexpr std::string_view commands[] = {"Cc", "Cs", "Cd", "Cf", "Cl", "M",  "Pc", "Pr",
                                             "Tf", "Td", "Ts", "Tc", "Ti", "Tg", "Tw", "Tl",
                                             "Tr", "Tt", "Tb", "Tm", "Tv", "Sb", "Tz", "Cx"};
    constexpr std::string_view junk[] = {"[", "[[", "[E", "[EN", "[END", "]", ",", "A", "\xFF"};
    std::string text;
    while (text.size() < text_field_bytes) {
      if (random(3) == 0) {
        text += junk[random(std::size(junk))];
        continue;
      }
      text += "[";
      text += commands[random(std::size(commands))];
      text += " ";
      for (std::uint32_t n = random(10); n > 0; --n) {
        const std::uint32_t kind = random(4);
        if (kind == 0) text += std::to_string(random(20));
        if (kind == 1) text += std::to_string(random(400));
        if (kind == 2) text += std::to_string(random(100000));
        if (n > 1) text += ",";
      }
      if (random(8) != 0) text += "]";
    }
    return text.substr(0, text_field_bytes);
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ShowBlock original = text_show(hostile_text());
    for (auto& byte : original.font_slots()) byte = static_cast<std::uint8_t>(random(256));
    const auto word = [&] {
      return static_cast<std::uint16_t>(random(4) == 0 ? random(65536) : random(400));
    };
    original.band_y() = word();
    original.bounce_top() = word();
    original.bounce_bottom() = word();
    original.bounce_mode() = static_cast<std::uint8_t>(random(6));
    original.window_left() = word();
    original.window_right() = word();
    original.scroll_step() = word();
    original.column_counter() = word();
    original.text_index() = word();
    original.font_number() = static_cast<std::uint8_t>(random(256));
    original.double_height() = static_cast<std::uint8_t>(random(2));
    for (std::size_t i = 0; i < 8; ++i) {
      original.font_heights()[i] = word();
      original.font_bios_ids()[i] = static_cast<std::uint16_t>(random(8));
    }
    for (std::size_t i = 0; i < 5; ++i) original.row_move_table()[i] = word();
    for (std::size_t i = 0; i < 9; ++i) {
      original.gradient_pattern_table()[i] = word();
      original.gradient_lengths()[i] = static_cast<std::uint8_t>(random(256));
    }

    Player player(original);
    Show& show = player.show();
    show.services.set_video_mode(0x13);
    setup_font(show);
    for (int frame = 0; frame < 200; ++frame) {
      run_to_end(scroller_step(show));
      bounce_step(show);
      run_to_end(compose_band(show));
    }
    // The fixed tables and effect numbers, the song, the text, and everything from the font
    // tables to the end of the picture: fields that neither the scroller nor a command writes.
    const struct {
      std::size_t from, to;
    } untouched[] = {{field_offset::semitone_ratios, field_offset::cycle_first},
                     {field_offset::song, field_offset::band_y},
                     {field_offset::text, field_offset::number_token},
                     {field_offset::font_heights, ShowBlock::image_size}};
    for (const auto& range : untouched) {
      EXPECT_TRUE(std::equal(player.block().image().begin() + range.from,
                             player.block().image().begin() + range.to,
                             original.image().begin() + range.from))
          << "bytes 0x" << std::hex << range.from << "..0x" << range.to;
    }
  }
}

}  // namespace
}  // namespace marquee
