// The rules of pausing, as on the PC: Pause stops the show where it is, the next key that DOS
// would buffer resumes it and is not buffered, Print Screen is never buffered. The window's own
// play/pause and step buttons join in. A pure function of the state and one input, so that the
// window only carries out what it says.
#pragma once

#include <cstdint>

namespace marquee {

enum class PlayState : std::uint8_t { playing, paused };

enum class ControlInput : std::uint8_t {
  keystroke,          // a key that DOS buffers
  pause_key,          // Pause (without Ctrl: Ctrl+Pause is Break, a keystroke)
  print_screen_key,   // Print Screen
  play_pause_button,  // the overlay's
  step_button,        // the overlay's: one display frame on, then paused
};

struct ControlStep {
  PlayState state;
  bool buffer_keystroke = false;  // the keystroke goes into the BIOS keyboard buffer
  bool save_screenshot = false;   // a PNG of the display as it is shown
  bool step_frame = false;        // the run goes on to its next retrace, then holds
  friend bool operator==(const ControlStep&, const ControlStep&) = default;
};

// What `input` does to a run in `state`. As on the PC, Pause while paused leaves the show
// paused (the BIOS ends a pause on any other key only).
ControlStep next_control_step(PlayState state, ControlInput input);

}  // namespace marquee
