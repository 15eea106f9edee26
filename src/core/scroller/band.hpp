// The scroll buffer, the band laid over the picture, and its bounce.
#pragma once

#include <cstdint>

#include "player/show.hpp"

namespace marquee {

void scroller_step(Show& show);
void bounce_step(Show& show);
void compose_band(Show& show);
bool is_mask_colour(const Show& show, std::uint8_t picture_colour);

}  // namespace marquee
