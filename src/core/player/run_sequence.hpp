// The run sequence from the DOS prompt back to DOS, and one frame of the show.
#pragma once

#include <cstdint>

#include "player/show.hpp"

namespace marquee {

using EffectRoutine = void (*)(Show&);

inline constexpr int opening_effect_count = 4;
inline constexpr int wipe_effect_count = 11;

// The effect that a number selects. Numbers beyond a table select its effect 0: no opening
// effect, and the instant wipe.
EffectRoutine opening_effect_routine(std::uint8_t number);
EffectRoutine wipe_effect_routine(std::uint8_t number);

// The whole run; it ends through terminate, which unwinds with RunEnded.
[[noreturn]] void run_show(Show& show);
// The run up to the frame loop: opening effect, graphics mode, tick handler, palette, entrance
// effect and font. Benchmarks and tests start from here.
void start_show(Show& show);
// One frame: cycle_step, scroller_step, bounce_step, compose_band.
void run_frame(Show& show);
void load_picture_palette(Show& show);
void clear_picture(Show& show, std::uint8_t effect);

}  // namespace marquee
