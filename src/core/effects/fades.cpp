#include "effects/fades.hpp"

#include <array>
#include <cstdint>

namespace marquee {
namespace {

constexpr int fade_steps = 64;
constexpr int palette_bytes = 768;

enum class Toward { black, picture };

// One step: the live palette read back from the DAC, every component moved by at most 1, the
// wait(s) for the retrace, and the whole palette written back right after the wait.
//
// Toward the picture a component is raised while it differs from its target. The DAC keeps
// only 6 bits, so a target above 63 is never reached: the component climbs to 63, the next
// step writes 64, which the DAC keeps as 0, and it climbs again. Nothing stops early for it:
// the fade always makes its 64 steps, and such a component ends at 0.
Task fade_step(Show& show, Toward toward) {
  ShowBlock& block = show.block;
  auto work = block.palette_work();
  show.services.read_dac(0, 256, work);
  if (toward == Toward::black) {
    for (std::uint8_t& component : work) {
      if (component > 0) --component;
    }
    co_await show.services.wait_retrace();
  } else {
    const auto target = block.picture_palette();
    for (int i = 0; i < palette_bytes; ++i) {
      if (work[i] != target[i]) ++work[i];
    }
    // Two waits in a row find the same retrace: the second returns at once.
    co_await show.services.wait_retrace();
    co_await show.services.wait_retrace();
  }
  show.services.write_dac(0, 256, work);
}

}  // namespace

Task fade_in(Show& show) {
  // Black out at once, then put the picture up unseen; the steps bring its colours in.
  static constexpr std::array<std::uint8_t, palette_bytes> black{};
  show.services.write_dac(0, 256, black);
  show.services.write_screen(0, show.block.picture_pixels());
  for (int step = 1; step <= fade_steps; ++step) co_await fade_step(show, Toward::picture);
}

Task fade_out_animated(Show& show, FrameRoutine frame) {
  for (int step = 1; step <= fade_steps; ++step) {
    co_await fade_step(show, Toward::black);
    // The show runs between the steps, not after the last one.
    if (step < fade_steps) co_await frame(show);
  }
}

Task fade_text_to_black(Show& show) {
  for (int step = 1; step <= fade_steps; ++step) co_await fade_step(show, Toward::black);
}

}  // namespace marquee
