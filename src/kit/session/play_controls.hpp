// The pause rule, as on the PC: Pause stops the show where it is, the next key that DOS would
// buffer resumes it and is not buffered, Print Screen is never buffered. A host's own play/pause
// and step buttons join in. A pure function of the state and one input, so that every host only
// carries out what it says. And the state of a host's on-screen controls: when they are shown,
// and how far their timeline reaches.
#pragma once

#include <cstdint>

#include "machine/clock.hpp"

namespace marquee {

enum class PlayState : std::uint8_t { playing, paused };

enum class ControlInput : std::uint8_t {
  keystroke,          // a key that DOS buffers
  pause_key,          // Pause (without Ctrl: Ctrl+Pause is Break, a keystroke)
  print_screen_key,   // Print Screen
  play_pause_button,  // the host's own
  step_button,        // the host's own: one display frame on, then paused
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

// The controls over the picture: shown while the show is paused, while the timeline's handle is
// dragged, and for a while after the pointer last moved or the show went on. Times are a steady
// clock's nanoseconds, the host's.
class ControlsState {
 public:
  static constexpr std::int64_t linger_ns = 2'000'000'000;

  bool shown(std::int64_t now_ns, PlayState state) const {
    return state == PlayState::paused || dragging_ || now_ns < until_ns_;
  }
  // The pointer moved, the show went on, a seek was made: the controls stay a while from now.
  void keep(std::int64_t now_ns) { until_ns_ = now_ns + linger_ns; }
  void set_dragging(bool dragging) { dragging_ = dragging; }
  bool dragging() const { return dragging_; }

  // Where the end of the timeline is, with the picture on show at `shown_at`: the run's limit,
  // else the whole minute after the furthest point shown and half a minute more. It stays put
  // while the handle is dragged.
  Clock update_span(Clock shown_at, Clock run_limit);
  Clock span() const { return span_; }

 private:
  std::int64_t until_ns_ = 0;
  bool dragging_ = false;
  Clock furthest_ = 0, span_ = 0;
};

}  // namespace marquee
