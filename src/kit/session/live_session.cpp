/*
 * Holds a show and its setup until power_on copies both into a new LiveRun, so loading or editing
 * them leaves a run in progress, and its replays, untouched. Each loader ends in set_show. Key
 * actions become inputs through control_input, and control applies those to the play state and to
 * the run, if there is one.
 */
#include "kit/session/live_session.hpp"

#include <utility>

#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {

LiveSession::LiveSession() {
  load_builtin();
}

void LiveSession::load_builtin() {
  set_show(make_builtin_show(), "built-in show");
}

void LiveSession::load(std::span<const std::uint8_t> bytes, const std::string& name) {
  // Parsed before any member changes, so a throw leaves block, kind and warnings as they were.
  LoadedShow loaded = parse_show(bytes, name);
  set_show(loaded.block, std::move(loaded.kind));
  // Has to follow set_show, which empties the list.
  warnings_ = std::move(loaded.warnings);
}

void LiveSession::load_file(const std::filesystem::path& path) {
  LoadedShow loaded = load_show_file(path);
  set_show(loaded.block, std::move(loaded.kind));
  warnings_ = std::move(loaded.warnings);
}

void LiveSession::set_show(const ShowBlock& block, std::string kind) {
  block_ = block;
  kind_ = std::move(kind);
  warnings_.clear();
}

void LiveSession::power_on(MachineObserver* observer, std::function<void()> before_replay) {
  run_.reset();  // the old run's player goes first
  run_ = std::make_unique<LiveRun>(block_, setup_, observer, std::move(before_replay));
}

std::optional<ControlInput> LiveSession::control_input(KeyAction action) {
  switch (action) {
    case KeyAction::keystroke:
      return ControlInput::keystroke;
    case KeyAction::pause:
      return ControlInput::pause_key;
    case KeyAction::print_screen:
      return ControlInput::print_screen_key;
    case KeyAction::none:
    case KeyAction::toggle_fullscreen:
      break;
  }
  return std::nullopt;
}

ControlStep LiveSession::control(ControlInput input) {
  const ControlStep step = next_control_step(state_, input);
  if (run_) {
    // Goes before the frame step, so the key is recorded at the clock time the step starts from.
    if (step.buffer_keystroke) run_->press_key();
    if (step.step_frame) run_->player().advance_frame();
  }
  // Changes without a run too, and power_on keeps it: a pause set beforehand still holds.
  state_ = step.state;
  return step;
}

}  // namespace marquee
