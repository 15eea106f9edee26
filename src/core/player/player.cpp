/*
 * Steps the show's coroutine against the emulated clock: advance_to sets a stop time on the
 * machine, starts or resumes the routine, and gets control back when a wait suspends it or the run
 * ends. State holds what the run shares; once ended is set, further steps do nothing.
 */
#include "player/player.hpp"

#include "music/music_player.hpp"
#include "player/run_sequence.hpp"

namespace marquee {

Player::State::State(const ShowBlock& b)
    : block(b), services(machine, block), show{block, services}, routine(run_show(show)) {
  machine.map_conventional_memory(block_address(0).linear(), block.image());
  machine.attach_tick_routine(
      player_tick_handler_address,
      [](void* context) { tick_handler(*static_cast<Show*>(context)); }, &show);
}

Player::Player(const ShowBlock& block) : state_(std::make_unique<State>(block)) {}

void Player::advance_to(Clock t) {
  State& s = *state_;
  if (s.ended) return;
  // The start of the first retrace at or after t.
  Clock stop = never_cu;
  // Rounds up: a t exactly on a retrace's start keeps that retrace, one unit later takes the next.
  // Times too close to never_cu to round up without overflow count as never_cu.
  if (t <= never_cu - frame_cu) stop = retrace_start_cu(frame_index(t) + (t % frame_cu != 0));
  if (stop != never_cu && s.machine.now() >= stop) return;

  s.machine.stop_at(stop);
  if (!s.started) {
    s.started = true;
    s.routine.start();
  } else if (auto stopped = s.machine.take_stopped_routine()) {
    stopped.resume();
  }
  s.machine.stop_at(never_cu);
  if (!s.routine.done()) return;
  try {
    s.routine.rethrow_if_failed();
    s.ended = RunEnded{RunEnded::Why::terminated, 0};  // not reached: the run ends in terminate
  } catch (const RunEnded& ended) {
    s.ended = ended;
  }
}

void Player::advance_frame() {
  advance_to(retrace_start_cu(frame_index(now()) + 1));
}

void Player::power_off() {
  State& s = *state_;
  if (s.ended) return;
  s.ended = RunEnded{RunEnded::Why::powered_off, 0};
  s.routine.abandon();  // its frames, suspended in a wait, are dropped
  s.machine.take_stopped_routine();
}

RunEnded Player::run() {
  advance_to(never_cu);
  return *state_->ended;
}

}  // namespace marquee
