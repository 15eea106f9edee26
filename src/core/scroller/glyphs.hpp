// Glyph cells: the current font, one character drawn into the glyph column, colour maps.
#pragma once

#include <cstdint>

#include "show/show.hpp"

namespace marquee {

inline constexpr int glyph_cell_rows = 34;
// Rows 1..32 of the cell can carry glyph pixels; rows 0 and 33 always stay blank.
inline constexpr int glyph_inner_rows = 32;
inline constexpr int font_count = 8;
inline constexpr int gradient_pattern_count = 9;

// Derives glyph_height, glyph_source, glyph_top and row_move_words from font_number,
// double_height, scroll_step and the font tables.
void setup_font(Show& show);
// Draws character `ch` of the current font into glyph_column with the colours of colour_map.
void render_glyph(Show& show, std::uint8_t ch);
// Fills colour_map from gradient pattern `pattern` and the colour list at palette_work.
void apply_gradient(Show& show, std::uint16_t pattern);

// Where glyph_source points (it is stored as offset word, then segment word).
FarPtr glyph_source_address(const ShowBlock& block);

}  // namespace marquee
