// One live session: a show played by a host that has a clock, a keyboard and a screen of its
// own (the SDL window, the web page's module, a libretro core). The session holds every rule
// such a host follows, so that the host only carries out what it says:
//
// - the show, loaded from a file, from bytes or built in, with the warnings worth telling;
// - the run's setup (kit/run_setup.hpp): the start screen, keys at given times, the limit;
// - the replay (live_run.hpp): the keys the host pressed are kept at their clock times, and
//   going back starts over from power-on with those pressed before the point gone back to;
// - the key rule (keyboard.hpp): which host keys make a keystroke that DOS buffers, named by
//   their USB HID usage so that any host can map its own key codes; the BIOS keyboard buffer's
//   15 keystrokes are the machine's own (Machine::press_key_at drops what does not fit);
// - the pause rule (play_controls.hpp): Pause holds the show, the next keystroke resumes it
//   and is not buffered; and the state of the host's on-screen controls;
// - pacing arithmetic (pacing.hpp): when each retrace is due on the host's clock, re-anchored
//   after a stall, and the sound queue held at its level;
// - the presented display (display_history.hpp), for a host whose sound runs ahead.
//
// A host's loop, in short:
//   LiveSession session;                      // the built-in show
//   session.load_file(path);                  // or load(bytes, name); throws ShowFileError
//   session.setup().run_limit = 60 * second_cu;
//   session.power_on(&my_observer);
//   while (!session.player().ended()) {
//     // each key event of the host:
//     if (auto input = LiveSession::control_input(session.key_down(usage, modifiers, repeat)))
//       session.control(*input);             // buffers it, or pauses, or resumes
//     if (session.state() == PlayState::playing) session.player().advance_frame();
//     // sleep until FramePacer says the next retrace is due, present the display
//   }
//   session.go_to(frame);                     // a seek: forward, or a replay from power-on
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/run_setup.hpp"
#include "kit/session/keyboard.hpp"
#include "kit/session/live_run.hpp"
#include "kit/session/play_controls.hpp"
#include "player/player.hpp"
#include "show/show_block.hpp"

namespace marquee {

class LiveSession {
 public:
  LiveSession();  // the built-in show; nothing runs until power_on

  // ---- the show: each takes effect at the next power_on ----------------------------------
  void load_builtin();
  // A show file's bytes; `name` is used in messages. Throws ShowFileError (the show held
  // before stays).
  void load(std::span<const std::uint8_t> bytes, const std::string& name);
  void load_file(const std::filesystem::path& path);
  // A show the host has (built from a folder, say).
  void set_show(const ShowBlock& block, std::string kind);
  // The block the next power-on plays, for the host's field overrides.
  ShowBlock& block() { return block_; }
  // "built-in show", "executable", "block image", "block", "bundle" or the host's own word.
  const std::string& kind() const { return kind_; }
  // About the last show loaded: things worth telling the user, one a line.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // ---- the run's setup: takes effect at the next power_on ------------------------------------
  RunSetup& setup() { return setup_; }
  const RunSetup& setup() const { return setup_; }

  // ---- the run -------------------------------------------------------------------------------
  // A new run from power-on, with no key the host pressed before. `observer` hears every event
  // of it and of its replays; `before_replay` is called before a replay powers on (a trace file
  // starts over there). Both must outlive the run. The play state is left as it is.
  void power_on(MachineObserver* observer, std::function<void()> before_replay = {});
  bool running() const { return run_ != nullptr; }
  // The run and its player go (before what its observer writes to, say).
  void end_run() { run_.reset(); }
  // The run's player: its clock, its machine, how it ended. Only while running().
  Player& player() { return run_->player(); }
  const Player& player() const { return run_->player(); }
  // The replay: how many times the run started over, the keys pressed, going back.
  LiveRun& run() { return *run_; }
  const LiveRun& run() const { return *run_; }
  // To the first wait after retrace k has begun: on from here, or a replay from power-on with
  // the keys pressed before it when it is behind. Stops early when the run ends.
  void go_to(std::uint64_t k) { run_->go_to(k); }

  // ---- the key rule and the pause rule -------------------------------------------------------
  KeyAction key_down(KeyUsage key, KeyModifiers modifiers, bool repeat) {
    return keyboard_.key_down(key, modifiers, repeat);
  }
  KeyAction key_up(KeyUsage key) { return keyboard_.key_up(key); }
  // What a key action is to the pause rule; empty for none and for the host's own
  // toggle_fullscreen.
  static std::optional<ControlInput> control_input(KeyAction action);
  // Carries out the pause rule for `input`: the keystroke goes into the keyboard buffer when
  // the rule says so (the buffer may be full), a frame is stepped, the state changes. What is
  // left to the host: the screenshot, and what a change of state means for its sound and its
  // pacing (compare state() before and after).
  ControlStep control(ControlInput input);
  PlayState state() const { return state_; }
  // The host's own play and pause (an API call, say), besides the rule's inputs.
  void set_state(PlayState state) { state_ = state; }

  // ---- the on-screen controls ----------------------------------------------------------------
  ControlsState& controls() { return controls_; }
  // The timeline's span with the picture of retrace `shown_frame` on show.
  Clock update_timeline_span(std::uint64_t shown_frame) {
    return controls_.update_span(retrace_start_cu(shown_frame), setup_.run_limit);
  }

 private:
  ShowBlock block_;
  std::string kind_;
  std::vector<std::string> warnings_;
  RunSetup setup_;
  std::unique_ptr<LiveRun> run_;
  DosKeyboard keyboard_;
  PlayState state_ = PlayState::playing;
  ControlsState controls_;
};

}  // namespace marquee
