/*
 * Works out what one input does to a running or paused show, as a value for the host to carry out,
 * and how far the timeline reaches.
 */
#include "kit/session/play_controls.hpp"

#include <algorithm>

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
  return {.state = state};
}

Clock ControlsState::update_span(Clock shown_at, Clock run_limit) {
  if (dragging_) return span_;
  if (run_limit != never_cu) return span_ = run_limit;
  // Seeking back leaves the furthest point alone, so the end does not shrink.
  furthest_ = std::max(furthest_, shown_at);
  constexpr Clock minute = 60 * second_cu;
  // The division drops the remainder: a furthest point of 29 s ends the line at 1 minute, 30 s at
  // 2 minutes.
  return span_ = ((furthest_ + minute / 2) / minute + 1) * minute;
}

}  // namespace marquee
