/*
 * Runs a show from start to end in one call, and lets several observers share the single observer
 * place of a run. The fan-out passes events on in the order of its list.
 */
#include "kit/headless_run.hpp"

#include "kit/run_setup.hpp"
#include "player/player.hpp"

namespace marquee {
// Keeps the bare pointers without owning them; each must be non-null and outlive its use here.
ObserverFanOut::ObserverFanOut(std::vector<MachineObserver*> observers)
    : observers_(std::move(observers)) {}

bool ObserverFanOut::wants_retrace_starts() const {
  for (auto* o : observers_)
    if (o->wants_retrace_starts()) return true;
  return false;
}
// One interested observer turns this event on for the whole group, so those that declined it are
// skipped.
void ObserverFanOut::on_retrace_start(std::uint64_t k, const Machine& pc) {
  for (auto* o : observers_)
    if (o->wants_retrace_starts()) o->on_retrace_start(k, pc);
}
void ObserverFanOut::on_mode_set(Clock t, VideoMode mode) {
  for (auto* o : observers_) o->on_mode_set(t, mode);
}
void ObserverFanOut::on_wait_returned(Clock t, const Machine& pc) {
  for (auto* o : observers_) o->on_wait_returned(t, pc);
}
void ObserverFanOut::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  for (auto* o : observers_) o->on_speaker_changed(t, gate, divisor);
}
void ObserverFanOut::on_key_consumed(Clock t) {
  for (auto* o : observers_) o->on_key_consumed(t);
}
void ObserverFanOut::on_terminated(Clock t, std::uint8_t code) {
  for (auto* o : observers_) o->on_terminated(t, code);
}

RunEnded run_headless(const ShowBlock& block, const HeadlessOptions& options,
                      MachineObserver* observer) {
  Player player(block);
  // The empty first field leaves the player's own start screen in place.
  prepare_run(player, {std::nullopt, options.key_times, options.run_limit}, observer);
  return player.run();
}

}  // namespace marquee
