// The scroll buffer, the band laid over the picture, and its bounce.
#pragma once

#include <cstdint>

#include "player/show.hpp"

namespace marquee {

// Takes the next glyph into the margin when one is due, then shifts the buffer by scroll_step.
void scroller_step(Show& show);
// Moves the band one row up or down, turning at bounce_top and bounce_bottom.
void bounce_step(Show& show);
// Lays the scroll buffer over the picture rows under the band and copies the band to the screen.
void compose_band(Show& show);
bool is_mask_colour(const Show& show, std::uint8_t picture_colour);

// The screen row at which compose_band draws the band's top row.
int band_screen_row(const ShowBlock& block);

}  // namespace marquee
