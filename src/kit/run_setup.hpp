// What a run starts with besides its show, and the one place a player is switched on with it:
// every host (the headless run, a live session, the captions) starts its players here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/clock.hpp"
#include "machine/machine.hpp"
#include "player/player.hpp"

namespace marquee {

// The 80 x 25 text cells as (character, attribute) pairs, row 0 first.
using TextScreenCells = std::array<std::uint8_t, 4000>;

struct RunSetup {
  std::optional<TextScreenCells> text_screen;  // the DOS prompt of power-on when empty
  std::vector<Clock> key_times;                // keystrokes at given virtual times
  Clock run_limit = never_cu;                  // never_cu: until the show ends
};

// Readies a player that has not started yet: its start screen, the setup's keys and `more_keys`
// (a live host's own, kept for a replay), the limit and the observer (nullptr: none).
void prepare_run(Player& player, const RunSetup& setup, MachineObserver* observer,
                 std::span<const Clock> more_keys = {});

}  // namespace marquee
