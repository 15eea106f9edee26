// A player instance: its own show block, emulated PC and machine services.
#pragma once

#include <memory>

#include "machine/machine.hpp"
#include "machine/services.hpp"
#include "player/show.hpp"
#include "player/show_block.hpp"

namespace marquee {

class Player {
 public:
  explicit Player(const ShowBlock& block);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  Machine& machine() { return state_->machine; }
  ShowBlock& block() { return state_->block; }
  Show& show() { return state_->show; }

  // Plays the show from power-on until it terminates or the host powers the machine off.
  RunEnded run();

 private:
  struct State {
    explicit State(const ShowBlock& b);
    ShowBlock block;
    Machine machine;
    MachineServices services;
    Show show;
  };
  std::unique_ptr<State> state_;  // fixed addresses: the machine keeps pointers into it
};

}  // namespace marquee
