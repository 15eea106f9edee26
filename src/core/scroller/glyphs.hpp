// Glyph cells: the current font, one character drawn into the glyph column, colour maps.
#pragma once

#include <cstdint>

#include "player/show.hpp"

namespace marquee {

void setup_font(Show& show);
void render_glyph(Show& show, std::uint8_t ch);
void apply_gradient(Show& show, std::uint16_t pattern);

}  // namespace marquee
