/*
 * Builds a show block holding the fixed tables and starting values, and looks up fields by name in
 * the list that the layout macro generates. A new block is all zeros, so whatever the builder
 * leaves unwritten stays zero. Word fields are stored byte by byte through their accessors, which
 * keeps the image little-endian on any host.
 */
#include "show/show_block.hpp"

#include <algorithm>
#include <cstring>

#include "machine/ranges.hpp"

namespace marquee {

// Pins both ends of the layout: the last field must end exactly at the image size, 0xFBDA + 64000
// = 0x1F5DA, and the first must start right after the ten leading bytes.
static_assert(field_offset::picture_pixels + 64000 == ShowBlock::image_size);
static_assert(field_offset::scroll_buffer == ShowBlock::first_field);

const FieldInfo* find_field(std::string_view name) {
  for (const FieldInfo& field : show_fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

namespace {

// The length check runs at compile time, so a list with an entry too few or too many does not
// build.
template <std::size_t N>
void set_words(auto table, const std::uint16_t (&values)[N]) {
  static_assert(decltype(table)::size() == N);
  for (std::size_t i = 0; i < N; ++i) table[i] = values[i];
}

// Index into the gradient colour list of pattern n at map row r, column c.
int gradient_index(int n, int r, int c) {
  // Patterns 0 to 3 run along one axis and 4 to 7 along a diagonal. The constants bring the lowest
  // index to 0: pattern 7 gives 38 - 31 - 7 = 0 in the last cell.
  switch (n) {
    case 0:
      return 31 - r;
    case 1:
      return r;
    case 2:
      return c;
    case 3:
      return 7 - c;
    case 4:
      return r + c;
    case 5:
      return r + 7 - c;
    case 6:
      return 31 - r + c;
    case 7:
      return 38 - r - c;
    default: {
      // The centre lies between rows 15 and 16 and columns 3 and 4, so each half counts outwards
      // from 0. Row 20, column 1 gives 4 + 2 = 6.
      const int dr = r < 16 ? 15 - r : r - 16;
      const int dc = c < 4 ? 3 - c : c - 4;
      return dr + dc;
    }
  }
}

}  // namespace

ShowBlock make_reference_block() {
  ShowBlock block;

  set_words(block.semitone_ratios(),
            {10000, 10594, 11224, 11892, 12599, 13348, 14142, 14983, 15874, 16817, 17817, 18877});
  set_words(block.octave_base_hz(), {33, 65, 131, 262, 523, 1047, 2093, 4186, 8372});
  set_words(block.articulation_tenths(), {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0});

  // The nine patterns lie in the order 1, 0, 3, 2, 4, 5, 6, 7, 8, 256 bytes apart.
  constexpr int storage_order[9] = {1, 0, 3, 2, 4, 5, 6, 7, 8};
  for (int slot = 0; slot < 9; ++slot) {
    const int n = storage_order[slot];
    const std::size_t offset = field_offset::gradient_patterns + 256 * slot;
    // The table is indexed by pattern number, not by slot: pattern 1 sits in slot 0 at 0x588C and
    // pattern 0 in slot 1 at 0x598C.
    block.gradient_pattern_table()[n] = static_cast<std::uint16_t>(offset);
    for (int r = 0; r < 32; ++r) {
      for (int c = 0; c < 8; ++c) {
        block.image()[offset + r * 8 + c] = static_cast<std::uint8_t>(gradient_index(n, r, c));
      }
    }
  }

  const std::uint8_t plane2_pairs[10] = {0x02, 0x04, 0x04, 0x07, 0x05,
                                         0x00, 0x06, 0x04, 0x04, 0x02};
  const std::uint8_t text_pairs[10] = {0x02, 0x03, 0x04, 0x03, 0x05, 0x10, 0x06, 0x0E, 0x04, 0x00};
  copy_all(plane2_pairs, block.plane2_access_pairs().begin());
  copy_all(text_pairs, block.text_mode_pairs().begin());
  block.reserved_61a0()[0] = 'W';
  block.reserved_61a0()[1] = 'X';
  block.reserved_61a5() = 1;

  block.opening_effect() = 0;
  block.entrance_effect() = 0;
  block.exit_effect() = 10;

  // The fills cover all sixteen entries, so they must come before the separate values for entry 0.
  fill_all(block.cycle_first(), 21);
  fill_all(block.cycle_last(), 21);
  fill_all(block.cycle_delay(), 21);
  fill_all(block.cycle_direction(), 2);
  block.cycle_first()[0] = 64;
  block.cycle_last()[0] = 79;
  block.cycle_delay()[0] = 6;
  block.cycle_direction()[0] = 1;

  block.note_index() = 0xFFFF;

  block.band_y() = 80;
  block.bounce_top() = 0;
  block.bounce_bottom() = 165;
  block.window_left() = 0;
  block.window_right() = 319;
  block.bounce_mode() = 4;
  fill_all(block.colour_map(), 31);
  block.scroll_step() = 2;
  block.column_counter() = 8;
  block.font_number() = 3;
  for (std::size_t i = 0; i < 8; ++i) block.mask_colours()[i] = 0x0115;
  block.text_index() = text_index_before_start;
  // Copies five characters without the terminating null; the rest of the text field is still zero.
  std::memcpy(block.text().data(), "[END]", 5);

  set_words(block.font_heights(), {8, 14, 16, 14, 16, 16, 16, 16});
  set_words(block.font_bios_ids(), {3, 2, 6, 0, 6, 6, 6, 6});
  set_words(block.row_move_table(), {0, 163, 162, 0, 160});
  const std::uint8_t lengths[9] = {32, 32, 8, 8, 38, 38, 38, 38, 18};
  copy_all(lengths, block.gradient_lengths().begin());
  return block;
}

}  // namespace marquee
