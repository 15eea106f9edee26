// The progress of a long run on stderr, when stderr is a terminal: one line that rewrites
// itself, cut to the terminal's width so that it never wraps, with the percentage, the time
// elapsed and left and the speed against real time. It appears only once a run has taken
// about a second, so quick commands print nothing but their summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "machine/machine.hpp"

namespace marquee {

// The columns of the terminal on stderr (80 when it is none).
int terminal_width();
// "1:05", "1:02:03"
std::string minutes_and_seconds(double seconds);

// The line of a batch: "marquee COMMAND: 12/50 shows, 1 failed, 26%, 0:12 elapsed, 0:34 left",
// `fraction` of the whole done, cut to `width` columns.
std::string batch_line(const std::string& command, std::size_t finished, std::size_t total,
                       std::size_t failed, double fraction, double elapsed, int width);

class ProgressLine {
 public:
  // `total` is the virtual time the run will reach, never_cu when unknown.
  ProgressLine(std::string command, Clock total);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { clear(); }

  void set_total(Clock total) { total_ = total; }
  // The run has reached virtual time `done`.
  void update(Clock done);
  // Removes the line, before any other message.
  void clear();

  // The line for a run `fraction` done after `elapsed` seconds, at `speed` times real time,
  // cut to `width` columns (exposed for the test).
  static std::string line(const std::string& command, double fraction, double elapsed, double speed,
                          int width);

 private:
  using SteadyClock = std::chrono::steady_clock;
  std::string command_;
  Clock total_;
  bool shown_;
  bool drawn_ = false;
  SteadyClock::time_point start_, last_{};
};

// Moves a progress line on as a headless run goes: the show waits for a retrace every frame.
class ProgressObserver : public MachineObserver {
 public:
  explicit ProgressObserver(ProgressLine& line) : line_(line) {}
  void on_wait_returned(Clock t, const Machine&) override { line_.update(t); }

 private:
  ProgressLine& line_;
};

}  // namespace marquee
