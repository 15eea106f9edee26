#include "kit/session/live_run.hpp"

#include <algorithm>
#include <utility>

namespace marquee {

LiveRun::LiveRun(const ShowBlock& block, const RunSetup& setup, MachineObserver* observer,
                 std::function<void()> before_power_on)
    : block_(block),
      setup_(setup),
      observer_(observer),
      before_power_on_(std::move(before_power_on)) {
  power_on();
}

void LiveRun::power_on() {
  player_.reset();  // its routine's frames go before a new machine takes their place
  player_ = std::make_unique<Player>(block_);
  prepare_run(*player_, setup_, observer_, pressed_);
}

bool LiveRun::press_key() {
  if (player_->ended() || !player_->press_key()) return false;
  pressed_.push_back(player_->now());
  return true;
}

void LiveRun::start_over(std::uint64_t keep_keys_before) {
  // What the host pressed from there on has not happened in the run that replaces this one.
  if (keep_keys_before < frame_index(never_cu)) {
    const Clock from = retrace_start_cu(keep_keys_before);
    pressed_.erase(std::lower_bound(pressed_.begin(), pressed_.end(), from), pressed_.end());
  }
  if (before_power_on_) before_power_on_();
  power_on();
  ++replays_;
}

bool LiveRun::prepare_go_to(std::uint64_t k) {
  if (!is_behind(k)) return false;
  start_over(k);
  return true;
}

void LiveRun::go_to(std::uint64_t k) {
  prepare_go_to(k);
  player_->advance_to(retrace_start_cu(k));
}

}  // namespace marquee
