#include "music/music_player.hpp"

namespace marquee {

void load_note_count(Show& show) {
  show.block.note_count() =
      static_cast<std::uint16_t>(show.block.song()[20] | show.block.song()[21] << 8);
}

void tick_handler(Show&) {}

void next_note(Show&) {}

void music_control(Show&, std::uint8_t) {}

}  // namespace marquee
