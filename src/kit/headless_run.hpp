// Running a show without a window: the clock runs flat out, keys come at given times and the
// run stops at a time limit unless the show ends first.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.hpp"
#include "show/show_block.hpp"

namespace marquee {

// A bad option or value, which hosts report as a usage error.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Hands every event to several observers, in order.
class ObserverFanOut : public MachineObserver {
 public:
  explicit ObserverFanOut(std::vector<MachineObserver*> observers);
  bool wants_retrace_starts() const override;
  void on_retrace_start(std::uint64_t k, const Machine& pc) override;
  void on_mode_set(Clock t, VideoMode mode) override;
  void on_wait_returned(Clock t, const Machine& pc) override;
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override;
  void on_key_consumed(Clock t) override;
  void on_terminated(Clock t, std::uint8_t code) override;

 private:
  std::vector<MachineObserver*> observers_;
};

struct HeadlessOptions {
  std::vector<Clock> key_times;
  Clock run_limit = 60 * second_cu;  // never_cu: until the show ends
};

// Plays the show from power-on; returns how the run ended.
RunEnded run_headless(const ShowBlock& block, const HeadlessOptions& options,
                      MachineObserver* observer);

}  // namespace marquee
