// A run that a live host steps, with what going back in it takes: the show, the options it
// started with and the keys the host pressed, at their clock times. Going back replays the run
// from power-on, flat out, with the keys pressed before the point it goes back to; the run is
// deterministic, so the replay reaches the very state the run was in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "machine/machine.hpp"
#include "player/player.hpp"
#include "show/show_block.hpp"
#include "window/dos_screen.hpp"

namespace marquee {

struct LiveRunSetup {
  std::optional<TextScreenCells> dos_screen;  // the power-on screen when empty
  std::vector<Clock> key_times;               // keys at given virtual times, kept on every replay
  Clock run_limit = never_cu;
};

class LiveRun {
 public:
  // The BIOS keyboard buffer holds 15 keystrokes; it drops further ones (and beeps).
  static constexpr std::size_t keyboard_buffer_keys = 15;

  // `observer` hears every player of the run, each replay's from its power-on;
  // `before_power_on` is called before a replay starts (the first power-on is the
  // constructor's). Both must outlive the run.
  LiveRun(const ShowBlock& block, const LiveRunSetup& setup, MachineObserver* observer,
          std::function<void()> before_power_on = {});

  Player& player() { return *player_; }
  const Player& player() const { return *player_; }

  // A keystroke now, unless the keyboard buffer is full; remembered for replays.
  bool press_key();
  const std::vector<Clock>& pressed_keys() const { return pressed_; }

  // Whether going to retrace k means starting from power-on again: it has begun already (and
  // the run has started: at time 0 nothing has happened yet).
  bool is_behind(std::uint64_t k) const {
    return player_->now() > 0 && retrace_start_cu(k) <= player_->now();
  }
  // To the first wait after retrace k has begun: on from here when it is still ahead, else
  // from power-on again with the keys pressed before it. Stops early when the run ends.
  void go_to(std::uint64_t k);
  // How many times the run started over from power-on.
  std::uint64_t replays() const { return replays_; }

 private:
  void power_on();

  ShowBlock block_;
  LiveRunSetup setup_;
  MachineObserver* observer_;
  std::function<void()> before_power_on_;
  std::unique_ptr<Player> player_;
  std::vector<Clock> pressed_;
  std::uint64_t replays_ = 0;
};

}  // namespace marquee
