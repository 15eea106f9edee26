// The machine's virtual time: one 64-bit integer clock of clock units (cu).
// The unit makes both hardware clocks whole numbers: the VGA dot clock (25.175 MHz) and the
// 8254 timer input clock (1,193,180 Hz).
#pragma once

#include <cstdint>

namespace marquee {

using Clock = std::uint64_t;

inline constexpr Clock second_cu = 1'501'915'325'000;
inline constexpr Clock pixel_clock_cu = 59'659;
inline constexpr Clock timer_input_clock_cu = 1'258'750;

// 800 dots x 449 lines per display frame (70.086 Hz), in mode 13h and in text mode alike.
inline constexpr Clock frame_cu = 359'200 * pixel_clock_cu;
static_assert(frame_cu == 21'429'512'800);
// Vertical retrace: the first 2 lines (1,600 dots) of every frame.
inline constexpr Clock retrace_cu = 1'600 * pixel_clock_cu;
// Timer tick: 65,536 timer input clocks (about 18.2065 Hz).
inline constexpr Clock tick_cu = 65'536 * timer_input_clock_cu;
static_assert(tick_cu == 82'493'440'000);

// What the player's own work costs: only adapter accesses take time.
inline constexpr Clock port_access_cu = 3 * pixel_clock_cu;     // one byte in or out
inline constexpr Clock memory_access_cu = 10 * pixel_clock_cu;  // one display-memory byte

inline constexpr Clock never_cu = ~Clock{0};

// Frame (retrace) index k of the frame that contains time t.
constexpr std::uint64_t frame_index(Clock t) {
  return t / frame_cu;
}
constexpr Clock retrace_start_cu(std::uint64_t k) {
  return k * frame_cu;
}
constexpr bool in_retrace(Clock t) {
  return t % frame_cu < retrace_cu;
}
constexpr Clock tick_time_cu(std::uint64_t n) {
  return n * tick_cu;
}

}  // namespace marquee
