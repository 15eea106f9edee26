#include "window/live_run.hpp"

#include <algorithm>
#include <utility>

namespace marquee {

LiveRun::LiveRun(const ShowBlock& block, const LiveRunSetup& setup, MachineObserver* observer,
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
  Machine& pc = player_->machine();
  if (setup_.dos_screen) pc.load_text_screen(*setup_.dos_screen);
  for (Clock t : setup_.key_times) pc.press_key_at(t);
  for (Clock t : pressed_) pc.press_key_at(t);
  pc.set_run_limit(setup_.run_limit);
  pc.set_observer(observer_);
}

bool LiveRun::press_key() {
  if (player_->ended() || player_->machine().keys_waiting() >= keyboard_buffer_keys) return false;
  player_->press_key();
  pressed_.push_back(player_->now());
  return true;
}

void LiveRun::go_to(std::uint64_t k) {
  if (is_behind(k)) {
    // What the host pressed from retrace k on has not happened in the run that replaces it.
    const Clock from = retrace_start_cu(k);
    pressed_.erase(std::lower_bound(pressed_.begin(), pressed_.end(), from), pressed_.end());
    if (before_power_on_) before_power_on_();
    power_on();
    ++replays_;
  }
  player_->advance_to(retrace_start_cu(k));
}

}  // namespace marquee
