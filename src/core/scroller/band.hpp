// The scroll buffer, the band laid over the picture, and its bounce.
#pragma once

#include <cstdint>
#include <optional>

#include "show/show.hpp"

namespace marquee {

// Takes the next glyph into the margin when one is due (its commands may wait), then shifts the
// buffer by scroll_step.
Task scroller_step(Show& show);
// Its two plain halves: the glyph of `drawn` (a space for the end of the text, which starts
// the text over) into the margin, and the shift.
void take_glyph(Show& show, std::optional<std::uint8_t> drawn);
void shift_scroll_buffer(ShowBlock& block);
// Moves the band one row up or down, turning at bounce_top and bounce_bottom.
void bounce_step(Show& show);
// Lays the scroll buffer over the picture rows under the band and, after the wait for the
// retrace, copies the band to the screen.
Task compose_band(Show& show);
// The laying alone, into the band buffer; returns the band's screen row.
int lay_band(Show& show);
bool is_mask_colour(const Show& show, std::uint8_t picture_colour);

// The screen row at which compose_band draws the band's top row.
int band_screen_row(const ShowBlock& block);

}  // namespace marquee
