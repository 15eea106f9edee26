// The replay: a run that a live host steps, with what going back in it takes: the show, the
// setup it started with and the keys the host pressed, at their clock times. Going back replays
// the run from power-on, flat out, with the keys pressed before the point it goes back to; the
// run is deterministic, so the replay reaches the very state the run was in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kit/run_setup.hpp"
#include "machine/machine.hpp"
#include "player/player.hpp"
#include "show/show_block.hpp"

namespace marquee {

class LiveRun {
 public:
  // `observer` hears every player of the run, each replay's from its power-on;
  // `before_power_on` is called before a replay starts (the first power-on is the
  // constructor's). Both must outlive the run.
  LiveRun(const ShowBlock& block, const RunSetup& setup, MachineObserver* observer,
          std::function<void()> before_power_on = {});

  Player& player() { return *player_; }
  const Player& player() const { return *player_; }

  // A keystroke now, unless the run has ended or the keyboard buffer is full (the machine drops
  // it); remembered for replays.
  bool press_key();
  const std::vector<Clock>& pressed_keys() const { return pressed_; }

  // Whether going to retrace k means starting from power-on again: it has begun already (and
  // the run has started: at time 0 nothing has happened yet).
  bool is_behind(std::uint64_t k) const {
    return player_->now() > 0 && retrace_start_cu(k) <= player_->now();
  }
  // Ready to go to retrace k: from power-on again, with the keys pressed before it, when it is
  // behind; true when the run started over.
  bool prepare_go_to(std::uint64_t k);
  // From power-on again with the keys pressed before retrace k (all of them: k = never).
  void start_over(std::uint64_t keep_keys_before);
  // To the first wait after retrace k has begun: on from here when it is still ahead, else
  // from power-on again. Stops early when the run ends.
  void go_to(std::uint64_t k);
  // How many times the run started over from power-on.
  std::uint64_t replays() const { return replays_; }

 private:
  void power_on();

  ShowBlock block_;
  RunSetup setup_;
  MachineObserver* observer_;
  std::function<void()> before_power_on_;
  std::unique_ptr<Player> player_;
  std::vector<Clock> pressed_;
  std::uint64_t replays_ = 0;
};

}  // namespace marquee
