#include "effects/colour_cycling.hpp"

#include <array>

namespace marquee {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// Each of these is one group of DAC accesses that the PC makes with interrupts disabled: select
// the entry, then move its three components. No tick is held back in the emulation, since the
// tick handler touches neither the DAC nor the cycle table.
Rgb read_entry(MachineServices& services, std::uint8_t entry) {
  Rgb rgb;
  services.read_dac(entry, 1, rgb);
  return rgb;
}

void write_entry(MachineServices& services, std::uint8_t entry, const Rgb& rgb) {
  services.write_dac(entry, 1, rgb);
}

void move_entry(MachineServices& services, std::uint8_t from, std::uint8_t to) {
  write_entry(services, to, read_entry(services, from));
}

void keep_in_scratch(ShowBlock& block, const Rgb& rgb) {
  auto scratch = block.rgb_scratch();
  scratch[0] = rgb[0];
  scratch[1] = rgb[1];
  scratch[2] = rgb[2];
}

Rgb from_scratch(ShowBlock& block) {
  auto scratch = block.rgb_scratch();
  return {scratch[0], scratch[1], scratch[2]};
}

}  // namespace

Task cycle_step(Show& show) {
  co_await show.services.wait_retrace();
  ShowBlock& block = show.block;
  for (int range = 0; range < cycle_range_count; ++range) {
    const std::uint8_t direction = block.cycle_direction()[range];
    if (direction == cycle_stopped) continue;
    std::uint8_t& counter = block.cycle_counter()[range];
    ++counter;  // counts modulo 256
    // Both are signed bytes: delays 128..255 are negative and rotate on every step, and a
    // counter that has passed 127 counts up through the negatives again.
    if (static_cast<std::int8_t>(counter) < static_cast<std::int8_t>(block.cycle_delay()[range]))
      continue;
    counter = 0;
    if (direction == cycle_toward_first) {
      rotate_toward_first(show, range);
    } else {
      rotate_toward_last(show, range);
    }
  }
}

// The moves walk from one end of the range to the other in 8-bit entry numbers and stop on
// reaching the far end, so a range that wraps past 255 rotates as one ring. A range whose first
// and last entries are equal is not treated specially: its walk goes once around all 256
// entries (257 one-entry reads and writes), every other entry taking its neighbour's colour
// across the first entry, which keeps its own. That is what a show that sets up such a range
// gets from the plain walk; leaving the DAC alone instead would be a guess at intent.
void rotate_toward_first(Show& show, int range) {
  MachineServices& services = show.services;
  const std::uint8_t first = show.block.cycle_first()[range];
  const std::uint8_t last = show.block.cycle_last()[range];
  keep_in_scratch(show.block, read_entry(services, first));
  std::uint8_t entry = first;
  do {
    ++entry;
    move_entry(services, entry, static_cast<std::uint8_t>(entry - 1));
  } while (entry != last);
  write_entry(services, last, from_scratch(show.block));
}

void rotate_toward_last(Show& show, int range) {
  MachineServices& services = show.services;
  const std::uint8_t first = show.block.cycle_first()[range];
  const std::uint8_t last = show.block.cycle_last()[range];
  keep_in_scratch(show.block, read_entry(services, last));
  std::uint8_t entry = last;
  do {
    --entry;
    move_entry(services, entry, static_cast<std::uint8_t>(entry + 1));
  } while (entry != first);
  write_entry(services, first, from_scratch(show.block));
}

}  // namespace marquee
