// A show played live: in a window, with sound, with the keyboard, at the show's own speed.
//
// The run is the same deterministic run as a headless one; the front end is a MachineObserver
// that asked for every retrace. At retrace k it sleeps until k x frame_cu after the start on the
// wall clock, hands the host's key presses to the machine, queues the speaker's sound up to the
// machine's clock and shows the display if it changed. Waits of the show (a long pause, a
// blanked screen) still pass retraces, so the window stays responsive through them.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "machine/machine.hpp"
#include "kit/headless_run.hpp"
#include "kit/speaker_synth.hpp"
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
  // For tests: what the window presents at the retrace of this virtual time, as a PNG.
  Clock screenshot_at = never_cu;
  std::filesystem::path screenshot_file;
  // Watching a show folder: once the watcher reports a change, `rebuild` builds the show again
  // and the run starts over with the new block, in the same window and on the same sound
  // device. When it throws, its message goes to stderr and the current run plays on. The
  // watcher is set up before the first build, so that an edit made during it is not missed.
  std::optional<FolderWatcher> watch;
  std::function<ShowBlock()> rebuild;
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
