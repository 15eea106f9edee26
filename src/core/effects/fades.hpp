// Palette fades: the DAC raised to the picture palette or lowered to black in 64 steps.
#pragma once

#include "player/show.hpp"

namespace marquee {

void fade_in(Show& show);
void fade_out_animated(Show& show);
void fade_text_to_black(Show& show);

}  // namespace marquee
