#include "scroller/glyphs.hpp"

#include <algorithm>
#include <cstddef>

#include "machine/ranges.hpp"

namespace marquee {
namespace {

constexpr std::size_t first_slot_font = 3;
constexpr std::size_t row_move_table_bytes = 10;

}  // namespace

FarPtr glyph_source_address(const ShowBlock& block) {
  return FarPtr{block.glyph_source()[1], block.glyph_source()[0]};
}

void setup_font(Show& show) {
  ShowBlock& block = show.block;
  // Only eight fonts exist; a larger number picks the font of its low three bits rather than
  // reading the tables on into the fields behind them.
  const std::size_t font = block.font_number() % font_count;
  std::uint32_t height = block.font_heights()[font];
  const std::uint8_t id = static_cast<std::uint8_t>(block.font_bios_ids()[font]);

  FarPtr source;
  if (id != 0) {
    source = show.services.get_rom_font(id);
  } else {
    // Slot n - 3. Fonts 0..2 with id 0 count back from the first slot into the block bytes
    // before it (0x78DA, 0x88DA, 0x98DA), which still lie inside the block.
    source = block_address(field_offset::font_slots + font * font_slot_bytes -
                           first_slot_font * font_slot_bytes);
  }
  block.glyph_source()[0] = source.offset;
  block.glyph_source()[1] = source.segment;

  if (block.double_height() != 0) height *= 2;
  // A font taller than the cell's 32 inner rows is drawn 32 rows tall (its glyphs then lie
  // 32, or doubled 16, bytes apart), so glyph_top never goes negative and the glyph fits.
  height = std::min<std::uint32_t>(height, glyph_inner_rows);
  block.glyph_height() = static_cast<std::uint16_t>(height);
  block.glyph_top() = static_cast<std::uint16_t>((glyph_inner_rows - height) / 2);

  // The word at byte position scroll_step of row_move_table. A step whose word lies beyond the
  // table's ten bytes moves nothing.
  const std::uint16_t step = block.scroll_step();
  block.row_move_words() =
      step + 2u <= row_move_table_bytes ? block.word_at(field_offset::row_move_table + step) : 0;
}

void render_glyph(Show& show, std::uint8_t ch) {
  ShowBlock& block = show.block;
  auto cell = block.glyph_column();
  fill_all(cell, 0);

  const bool doubled = block.double_height() != 0;
  // The same limit as setup_font, so that a block read before any setup_font stays in bounds.
  const unsigned height = std::min<unsigned>(block.glyph_height(), glyph_inner_rows);
  const unsigned bytes_per_glyph = doubled ? height / 2 : height;
  const unsigned top = block.glyph_top();
  const FarPtr source = glyph_source_address(block);
  const unsigned glyph_offset = source.offset + ch * bytes_per_glyph;
  const auto colours = block.colour_map();

  for (unsigned r = 0; r < height; ++r) {
    const unsigned row = top + 1 + r;
    // Glyph rows that would land on row 33 or below are cut off: rows 0 and 33 stay blank for
    // the band, and the colour map is never read past its 32 rows.
    if (row > glyph_inner_rows) break;
    const unsigned byte_index = doubled ? r / 2 : r;
    const std::uint8_t bits = show.services.read_memory_byte(
        FarPtr{source.segment, static_cast<std::uint16_t>(glyph_offset + byte_index)});
    if (bits == 0) continue;
    for (int c = 0; c < glyph_cell_width; ++c) {
      if (bits & (0x80 >> c)) {
        cell[row * glyph_cell_width + c] = colours[(top + r) * glyph_cell_width + c];
      }
    }
  }
}

void apply_gradient(Show& show, std::uint16_t pattern) {
  ShowBlock& block = show.block;
  // Only nine patterns exist; any other number leaves the map as it is.
  if (pattern >= gradient_pattern_count) return;
  const std::size_t at = block.gradient_pattern_table()[pattern];
  const auto list = block.palette_work();
  auto colours = block.colour_map();
  // A 16-bit offset plus 255 always stays inside the block image.
  for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = list[block.image()[at + i]];
}

}  // namespace marquee
