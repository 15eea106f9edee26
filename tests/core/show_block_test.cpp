/*
 * Pins down the layout and starting contents of the show block, whose fields are views into one
 * byte image. The first tests check that the field table covers the image and that writes through
 * accessors land at fixed byte offsets. The rest read a freshly made reference block, by accessor
 * or by raw offset, and compare it with expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "show/show_block.hpp"

namespace marquee {
namespace {

TEST(ShowBlock, FieldsTileTheBlockWithoutGaps) {
  std::size_t next = ShowBlock::first_field;
  // next is where the coming field must begin, so a gap, an overlap or a table entry out of offset
  // order fails.
  for (const FieldInfo& field : show_fields) {
    EXPECT_EQ(field.offset, next) << field.name;
    next = field.offset + field.size;
  }
  EXPECT_EQ(next, ShowBlock::image_size);
  EXPECT_EQ(ShowBlock::block_size, 128'464u);
  EXPECT_EQ(ShowBlock::image_size, 128'474u);
}

}  // namespace
}  // namespace marquee

namespace marquee {
namespace {

TEST(ShowBlock, AccessorsAreLittleEndianViewsOfTheImage) {
  ShowBlock block;
  block.band_y() = 0x1234;
  EXPECT_EQ(block.image()[field_offset::band_y], 0x34);
  EXPECT_EQ(block.image()[field_offset::band_y + 1], 0x12);
  block.mask_colours()[7] = 0xBEEF;
  EXPECT_EQ(block.word_at(field_offset::mask_colours + 14), 0xBEEF);
  block.exit_effect() = 9;
  EXPECT_EQ(block.image()[0x61A4], 9);
  block.picture_pixels()[63999] = 0xAB;
  // Pixel 63999 is the last of 320 x 200, and 0x1F5D9 is 128473, the last byte of the image.
  EXPECT_EQ(block.image()[0x1F5D9], 0xAB);
  EXPECT_EQ(find_field("song")->offset, 0x650Du);
  EXPECT_EQ(find_field("no_such_field"), nullptr);
}

TEST(ReferenceBlock, WorkingFieldsStartAtTheirRequiredValues) {
  const ShowBlock block = make_reference_block();
  // Adding one to 0xFFFF wraps a 16-bit index to 0, so the first advance lands on entry 0.
  EXPECT_EQ(block.note_index(), 0xFFFF);
  EXPECT_EQ(block.text_index(), 0xFFFF);
  EXPECT_EQ(block.column_counter(), 8);
  EXPECT_EQ(block.row_move_words(), 0);
  EXPECT_EQ(block.glyph_height(), 0);
  EXPECT_EQ(block.band_y(), 80);
  EXPECT_EQ(block.bounce_bottom(), 165);
  EXPECT_EQ(block.window_right(), 319);
  EXPECT_EQ(block.bounce_mode(), 4);
  EXPECT_EQ(block.scroll_step(), 2);
  EXPECT_EQ(block.font_number(), 3);
  EXPECT_EQ(block.exit_effect(), 10);
  // 0x0115 is 277, above the largest 8-bit pixel, so no picture colour matches it.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(block.mask_colours()[i], 0x0115);
  EXPECT_EQ(block.cycle_first()[0], 64);
  EXPECT_EQ(block.cycle_last()[0], 79);
  EXPECT_EQ(block.cycle_direction()[0], 1);
  EXPECT_EQ(block.cycle_direction()[15], 2);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(block.text().data()), 5), "[END]");
}

TEST(ReferenceBlock, TablesHoldTheirReferenceValues) {
  const ShowBlock block = make_reference_block();
  // Tables that are addressed by offset rather than by name.
  struct {
    std::size_t offset;
    std::uint16_t word;
  } const words[] = {
      {0x583A + 2 * 9, 16817},   // semitone ratio of A
      {0x5852 + 2 * 8, 8372},    // C of octave 8
      {0x5864 + 2 * 10, 0},      // articulation 10 sounds for 0 tenths
      {0xA8C7 + 2, 163},         // row_move_words for step 2 ...
      {0xA8C7 + 4, 162},         // ... step 4 ...
      {0xA8C7 + 8, 160},         // ... and step 8: the word at 0xA8C7 + step
      {0xA8A7 + 2 * 3, 14},      // font 3 is 14 rows high ...
      {0xA8B7 + 2 * 3, 0},       // ... from font slot 0
      {0xA8B7 + 2 * 0, 3},       // font 0: ROM id 3
      {0x587A + 2 * 0, 0x598C},  // pattern 0 is stored second
      {0x587A + 2 * 1, 0x588C}, {0x587A + 2 * 8, 0x608C},
  };
  // The row moves count words: shifting a 328-byte row by step 2 moves 326 bytes, or 163 words.
  for (const auto& w : words) EXPECT_EQ(block.word_at(w.offset), w.word) << std::hex << w.offset;
  const std::uint8_t plane2[10] = {2, 4, 4, 7, 5, 0, 6, 4, 4, 2};
  const std::uint8_t text[10] = {2, 3, 4, 3, 5, 0x10, 6, 0x0E, 4, 0};
  EXPECT_TRUE(std::ranges::equal(block.plane2_access_pairs(), plane2));
  EXPECT_TRUE(std::ranges::equal(block.text_mode_pairs(), text));
  EXPECT_EQ(block.gradient_lengths()[8], 18);
}

TEST(ReferenceBlock, GradientPatternsFollowTheirRules) {
  const ShowBlock block = make_reference_block();
  auto entry = [&](int pattern, int row, int column) {
    // The pattern table holds image offsets: pattern 0 begins at 0x598C, so row 31, column 5 is
    // read at 0x598C + 253 = 0x5A89.
    return block.image()[block.gradient_pattern_table()[pattern] + row * 8 + column];
  };
  struct {
    // Pattern 4 adds row and column, so its far corner is 31 + 7 = 38. Pattern 8 adds the
    // distances from the four centre cells: row 20, column 1 is 4 below row 16 and 2 left of
    // column 3, giving 6.
    int pattern, row, column, index;
  } const cases[] = {
      {0, 0, 0, 31}, {0, 31, 5, 0},  {1, 7, 3, 7},   {2, 9, 6, 6},  {3, 9, 6, 1},  {4, 31, 7, 38},
      {4, 0, 0, 0},  {5, 31, 0, 38}, {6, 0, 7, 38},  {7, 0, 0, 38}, {7, 31, 7, 0}, {8, 15, 3, 0},
      {8, 16, 4, 0}, {8, 0, 0, 18},  {8, 31, 7, 18}, {8, 20, 1, 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entry(c.pattern, c.row, c.column), c.index)
        << "pattern " << c.pattern << " row " << c.row << " column " << c.column;
  }
}

}  // namespace
}  // namespace marquee
