// The PC-speaker tune player, driven by the user timer tick.
#pragma once

#include <cstdint>

#include "show/show.hpp"

namespace marquee {

void load_note_count(Show& show);
// Runs once per timer tick while installed.
void tick_handler(Show& show);
void next_note(Show& show);
void music_control(Show& show, std::uint8_t mode);

// The tone of a note in hertz: semitone ratio x octave base, formed in 32 bits, div 10000.
// Octaves above 8 take octave 8's base; a product whose quotient does not fit 16 bits (only
// possible with altered tables) gives 65535. semitone must be 0..11.
std::uint16_t note_frequency(const ShowBlock& block, std::uint8_t octave, std::uint8_t semitone);

}  // namespace marquee
