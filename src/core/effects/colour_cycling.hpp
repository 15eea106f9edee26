// Colour cycling: the 16 ranges of DAC entries that rotate, each at its own rate.
#pragma once

#include <cstdint>

#include "player/show.hpp"

namespace marquee {

// One frame of cycling: waits for the retrace, then steps ranges 0 to 15.
void cycle_step(Show& show);
void rotate_toward_first(Show& show, int range);
void rotate_toward_last(Show& show, int range);

}  // namespace marquee
