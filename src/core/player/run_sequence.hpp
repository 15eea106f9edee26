// The run sequence from the DOS prompt back to DOS, and one frame of the show.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "show/show.hpp"

namespace marquee {

using EffectRoutine = Task (*)(Show&);

inline constexpr int opening_effect_count = 4;
inline constexpr int wipe_effect_count = 11;

// The effects' names, by number, as tools show and read them.
inline constexpr std::array<std::string_view, opening_effect_count> opening_effect_names = {
    "opening_none", "fade_text_to_black", "slide_glyphs_right", "slide_glyphs_left"};
inline constexpr std::array<std::string_view, wipe_effect_count> wipe_effect_names = {
    "wipe_instant",
    "wipe_rows_bottom_up",
    "wipe_rows_top_down",
    "wipe_columns_right_to_left",
    "wipe_columns_left_to_right",
    "wipe_rows_to_middle",
    "wipe_rows_from_middle",
    "wipe_columns_to_centre",
    "wipe_columns_from_centre",
    "fade_in",
    "fade_out_animated"};

// The effect that a number selects. Numbers beyond a table select its effect 0: no opening
// effect, and the instant wipe.
EffectRoutine opening_effect_routine(std::uint8_t number);
EffectRoutine wipe_effect_routine(std::uint8_t number);

// The whole run; it ends through terminate, which unwinds with RunEnded.
Task run_show(Show& show);
// The run up to the frame loop: opening effect, graphics mode, tick handler, palette, entrance
// effect and font. Benchmarks and tests start from here.
Task start_show(Show& show);
// One frame: cycle_step, scroller_step, bounce_step, compose_band.
Task run_frame(Show& show);
void load_picture_palette(Show& show);
void clear_picture(Show& show, std::uint8_t effect);

}  // namespace marquee
