// Colour cycling: the 16 ranges of DAC entries that rotate, each at its own rate.
#pragma once

#include <cstdint>

#include "show/show.hpp"

namespace marquee {

inline constexpr int cycle_range_count = 16;
inline constexpr std::uint8_t cycle_stopped = 2;
inline constexpr std::uint8_t cycle_toward_first = 1;

// One frame of cycling: waits for the retrace, then steps ranges 0 to 15 in that order, each on
// the DAC as the ranges before it left it.
Task cycle_step(Show& show);
// One rotation of a range, one DAC entry at a time (8 port accesses per entry). A range whose
// first and last entries are equal passes once around all 256 entries; see colour_cycling.cpp.
void rotate_toward_first(Show& show, int range);
void rotate_toward_last(Show& show, int range);

}  // namespace marquee
