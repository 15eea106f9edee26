#include "player/player.hpp"

#include "music/music_player.hpp"
#include "player/run_sequence.hpp"

namespace marquee {

Player::State::State(const ShowBlock& b)
    : block(b), services(machine, block), show{block, services} {
  machine.map_conventional_memory(block_address(0).linear(), block.image());
  machine.attach_tick_routine(
      player_tick_handler_address,
      [](void* context) { tick_handler(*static_cast<Show*>(context)); }, &show);
}

Player::Player(const ShowBlock& block) : state_(std::make_unique<State>(block)) {}

RunEnded Player::run() {
  try {
    run_show(state_->show);
  } catch (const RunEnded& ended) {
    return ended;
  }
}

}  // namespace marquee
