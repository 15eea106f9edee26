/*
 * Builds the one-line status texts of long runs and keeps such a line drawn on the terminal.
 * update turns virtual time into a fraction and a speed, has line word them and overwrites the
 * previous text in place; clear wipes it. The drawing state lives in the ProgressLine object
 * without a lock, so one object belongs to one thread. batch_line words a count of shows instead
 * and draws nothing itself.
 */
#include "app/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace marquee {

int terminal_width() {
  winsize size{};
  // A terminal may report zero columns, which would cut a line to nothing, so that case falls back
  // to 80 too.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string minutes_and_seconds(double seconds) {
  // Rounded before it is split, so that seconds carry into minutes: 59.6 becomes 60 and prints as
  // 1:00.
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string batch_line(const std::string& command, std::size_t finished, std::size_t total,
                       std::size_t failed, double fraction, double elapsed, int width) {
  std::string text = "marquee " + command + ": " + std::to_string(finished) + "/" +
                     std::to_string(total) + " shows";
  if (failed) text += ", " + std::to_string(failed) + " failed";
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ", %d%%, %s elapsed", static_cast<int>(fraction * 100),
                minutes_and_seconds(elapsed).c_str());
  text += numbers;
  // The rest is taken to go at the pace so far: 12 s at 0.26 leaves 12 * 0.74 / 0.26, about 34 s.
  if (fraction > 0.01) {
    text += ", " + minutes_and_seconds(elapsed * (1 - fraction) / fraction) + " left";
  }
  // One column spare: a line that fills the last column wraps on some terminals.
  if (static_cast<int>(text.size()) > width - 1) {
    text.resize(static_cast<std::size_t>(std::max(width - 1, 0)));
  }
  return text;
}

ProgressLine::ProgressLine(std::string command, Clock total)
    : command_(std::move(command)),
      total_(total),
      shown_(isatty(STDERR_FILENO) == 1),
      start_(SteadyClock::now()) {}

std::string ProgressLine::line(const std::string& command, double fraction, double elapsed,
                               double speed, int width) {
  std::string text = "marquee " + command + ": ";
  char part[96];
  // A negative fraction stands for an unknown total and leaves out the percentage, the time left
  // and the bar.
  if (fraction >= 0) {
    std::snprintf(part, sizeof part, "%3d%% ", static_cast<int>(fraction * 100));
    text += part;
  }
  text += minutes_and_seconds(elapsed) + " elapsed";
  if (fraction > 0) {
    text += ", " + minutes_and_seconds(elapsed / fraction - elapsed) + " left";
  }
  std::snprintf(part, sizeof part, ", %.1fx real time", speed);
  text += part;
  // A bar in what room is left, when there is some.
  const int room = width - 1 - static_cast<int>(text.size()) - 3;
  if (fraction >= 0 && room >= 10) {
    const int bar = std::min(room, 30);
    const int filled = static_cast<int>(fraction * bar);
    text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(bar - filled), '-') + "]";
  }
  // One column spare: a line that fills the terminal's last column wraps on some terminals.
  if (static_cast<int>(text.size()) > width - 1)
    text.resize(static_cast<std::size_t>(std::max(width - 1, 0)));
  return text;
}

void ProgressLine::update(Clock done) {
  if (!shown_) return;
  const auto now = SteadyClock::now();
  // Silent for the first second, then at most ten redraws a second, however often it is called.
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(100)) {
    return;
  }
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // A `done` beyond the total would make the time left negative, hence the cap at 1.
  const double fraction =
      total_ == never_cu || total_ == 0
          ? -1
          : std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
  const double speed = static_cast<double>(done) / static_cast<double>(second_cu) / elapsed;
  const std::string text = line(command_, fraction, elapsed, speed, terminal_width());
  // The carriage return goes back to the first column, and the escape erases what a longer earlier
  // line left behind.
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::clear() {
  if (drawn_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
}

}  // namespace marquee
