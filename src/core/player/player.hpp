// A player instance: its own show block, emulated PC and machine services, and the run of the
// show on them, which the host steps.
//
// The host calls advance_to (or advance_frame) and gets control back at the first wait of the
// player after the retrace it asked for has begun; between calls it may press keys, look at the
// machine, switch it off or drop the player. Observers of the machine hear every event as it
// happens, the display of each retrace included, whether the host steps frame by frame or runs
// to the end in one call: the run is the same either way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "machine/machine.hpp"
#include "show/services.hpp"
#include "show/show.hpp"
#include "show/show_block.hpp"

namespace marquee {

class Player {
 public:
  explicit Player(const ShowBlock& block);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // ---- what a host sets before the run starts (or between steps) -----------------------------
  // Who hears the machine's events (nullptr: nobody).
  void set_observer(MachineObserver* observer) { state_->machine.set_observer(observer); }
  // A keystroke that DOS would buffer, coming at time t; see Machine::press_key_at.
  bool press_key_at(Clock t) { return state_->machine.press_key_at(t); }
  // The run ends (RunEnded::Why::limit) when the clock reaches t; never_cu: no limit.
  void set_run_limit(Clock t) { state_->machine.set_run_limit(t); }
  // The text screen the show starts on instead of the DOS prompt of power-on.
  void load_text_screen(std::span<const std::uint8_t, 4000> cells) {
    state_->machine.load_text_screen(cells);
  }

  // ---- what a host reads ----------------------------------------------------------------------
  // The machine as it stands: its display, speaker, clock and keyboard buffer.
  const Machine& machine() const { return state_->machine; }
  Clock now() const { return state_->machine.now(); }

  // The player's own block and routines, for a pass that runs parts of the show by themselves
  // (the text's dry run).
  ShowBlock& block() { return state_->block; }
  Show& show() { return state_->show; }

  // Runs until the first retrace that begins at or after t has begun and the player waits, or
  // until the run ends; does nothing when that retrace has begun already or the run is over.
  // never_cu: to the end of the run (or its limit).
  void advance_to(Clock t);
  // To the next retrace after now.
  void advance_frame();
  // How the run ended; empty while it goes on.
  const std::optional<RunEnded>& ended() const { return state_->ended; }
  // A keystroke that DOS would buffer, there from now on; false when the keyboard buffer was
  // full and dropped it.
  bool press_key() { return state_->machine.press_key_at(now()); }
  // Switches the PC off where the run stands: the run ends (powered off) and nothing more
  // happens on the machine.
  void power_off();

  // The whole run from where it stands: advance_to(never_cu).
  RunEnded run();

 private:
  struct State {
    explicit State(const ShowBlock& b);
    ShowBlock block;
    Machine machine;
    MachineServices services;
    Show show;
    std::optional<RunEnded> ended;
    bool started = false;
    Task routine;  // last: its frames go before the machine that holds them
  };
  std::unique_ptr<State> state_;  // fixed addresses: the machine keeps pointers into it
};

}  // namespace marquee
