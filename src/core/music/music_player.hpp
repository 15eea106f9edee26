// The PC-speaker tune player, driven by the user timer tick.
#pragma once

#include <cstdint>

#include "player/show.hpp"

namespace marquee {

void load_note_count(Show& show);
// Runs once per timer tick while installed.
void tick_handler(Show& show);
void next_note(Show& show);
void music_control(Show& show, std::uint8_t mode);

}  // namespace marquee
