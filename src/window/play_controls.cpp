/*
 * Turns the play state and one input into the next state and at most one request, remembering
 * nothing between calls.
 */
#include "window/play_controls.hpp"

namespace marquee {

ControlStep next_control_step(PlayState state, ControlInput input) {
  const bool paused = state == PlayState::paused;
  switch (input) {
    case ControlInput::keystroke:
      // The key that ends a pause only ends the pause.
      return {.state = PlayState::playing, .buffer_keystroke = !paused};
    case ControlInput::pause_key:
      return {.state = PlayState::paused};
    case ControlInput::print_screen_key:
      return {.state = state, .save_screenshot = true};
    case ControlInput::play_pause_button:
      return {.state = paused ? PlayState::playing : PlayState::paused};
    case ControlInput::step_button:
      return {.state = PlayState::paused, .step_frame = true};
  }
  // Each enumerator returns above, so only a value outside the enum gets here; it keeps the state
  // and requests nothing.
  return {.state = state};
}

}  // namespace marquee
