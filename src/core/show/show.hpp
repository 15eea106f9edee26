// One show being played: the block and the machine services that every operation works on.
// Operations of every subsystem are free functions over a Show, so any number of shows can
// run side by side.
#pragma once

#include <cstddef>

#include "show/services.hpp"
#include "show/show_block.hpp"

namespace marquee {

struct Show {
  ShowBlock& block;
  MachineServices& services;  // the player's only way to the machine
};

inline CoroutineStack& coroutine_stack_of(Show& show) {
  return show.services.coroutine_stack();
}

// The real-mode address of a byte of the show block.
constexpr FarPtr block_address(std::size_t offset) {
  return FarPtr{static_cast<std::uint16_t>(show_block_segment + (offset >> 4)),
                static_cast<std::uint16_t>(offset & 0xF)};
}

}  // namespace marquee
