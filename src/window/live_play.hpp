// A show played live: in a window, with sound, with the keyboard, at the show's own speed.
//
// The run is the same deterministic run as a headless one, stepped by the window: it advances the
// player to the next retrace, sleeps until k x frame_cu after the start on the wall clock,
// shows the display of that retrace if it changed, queues the speaker's sound up to the
// machine's clock and hands the host's key presses to the machine, at their clock times. Waits
// of the show (a long pause, a blanked screen) still stop at every retrace, so the window stays
// responsive through them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "kit/headless_run.hpp"
#include "kit/speaker_synth.hpp"
#include "machine/machine.hpp"
#include "show/show_block.hpp"
#include "window/dos_screen.hpp"
#include "window/folder_watch.hpp"
#include "window/presenter.hpp"

namespace marquee {

struct LivePlayOptions {
  WindowOptions window;
  // Keys at given virtual times, besides the keyboard's; the run limit (never_cu: none).
  HeadlessOptions run{{}, never_cu};
  bool mute = false;
  SpeakerSynthOptions sound;
  std::optional<TextScreenCells> dos_screen;  // the power-on screen when empty
  std::FILE* trace = nullptr;                 // the machine trace of the run, when given
  // The descriptor of the file under `trace` when that is a stream of its own making (which
  // has none); a trace in a regular file is cut back through it on a seek back.
  int trace_descriptor = -1;
  // Where each run starts showing: the run goes there from power-on flat out (its trace
  // included), then plays on from there; paused at the start when asked.
  Clock start_at = 0;
  bool start_paused = false;
  // For tests: what the window presents at the retrace of this virtual time, as a PNG.
  Clock screenshot_at = never_cu;
  std::filesystem::path screenshot_file;
  // Watching a show folder: once the watcher reports a change, `rebuild` builds the show again
  // and the run starts over with the new block, in the same window and on the same sound
  // device. When it throws, its message goes to stderr and the current run plays on. The
  // watcher is set up before the first build, so that an edit made during it is not missed.
  std::optional<FolderWatcher> watch;
  std::function<ShowBlock()> rebuild;
  // Should the X server go away: what to keep of the outputs before the process ends with
  // "marquee play: the display went away" (it must not throw).
  std::function<void()> keep_on_display_loss;
};

struct LivePlayResult {
  RunEnded ended;
  bool window_closed = false;  // powered off because the window was closed
  bool interrupted = false;    // powered off by Ctrl+C (sound only)
  Clock end_time = 0;          // of the last run
  int restarts = 0;            // runs started over for a change of the watched folder
  std::string video, audio;    // how the picture and the sound reached the host
};

// Throws DisplayUnavailable when there is no display, std::runtime_error on other failures.
// Without a sound device the show plays silently (`audio` says why). The options' file and
// function (trace, rebuild) must outlive the call.
LivePlayResult play_live(const ShowBlock& block, const LivePlayOptions& options);

struct SoundUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The show's sound alone, with no window and no keyboard, paced like play_live (for hearing a
// tune). Ctrl+C or SIGTERM switches the PC off, so the sound fades out instead of being cut.
// Throws SoundUnavailable when there is no sound device; the window options and `mute` are
// not used.
LivePlayResult play_sound_only(const ShowBlock& block, const LivePlayOptions& options);

}  // namespace marquee
