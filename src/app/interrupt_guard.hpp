// While a long run works, Ctrl-C and kill stop it at the next point where it asks, so that it
// can remove its temporary output before the process ends by the same signal.
#pragma once

#include <signal.h>

#include <array>
#include <csignal>

namespace marquee {

// The signal that asked to stop, 0 while none has.
inline volatile std::sig_atomic_t interrupting_signal = 0;

extern "C" inline void note_interrupt(int signal_number) {
  interrupting_signal = signal_number;
}

class InterruptGuard {
 public:
  InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &action, &saved_[i]);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  ~InterruptGuard() { restore(); }
  void restore() {
    for (std::size_t i = 0; i < signals_.size(); ++i) sigaction(signals_[i], &saved_[i], nullptr);
  }

 private:
  static constexpr std::array<int, 2> signals_{SIGINT, SIGTERM};
  std::array<struct sigaction, 2> saved_{};
};

}  // namespace marquee
