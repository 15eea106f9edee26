// The marquee libretro core: an adapter of the live session (kit/session) that plays one show,
// one display frame (retrace to retrace) per retro_run, the picture as XRGB8888 and the speaker
// through the same synthesiser as `marquee wav`. The session's key rule turns the front end's
// keys into keystrokes, its pause rule holds the show on Pause, and its replay is what loading
// a save state does. The libretro entry points (entry_points.cpp) forward to one ShowCore.
//
// Frames: after n calls of run() the front end has been shown retrace n, the display as it
// stood when that retrace began (what `marquee frames` writes for frame n), and has been given
// the sound of frames 0 .. n-1. The sound lags the picture by the synthesiser's
// SpeakerSynth::kernel_half_width samples (0.7 ms at 48 kHz): a sample is handed over once no
// later change of the speaker can alter it, so the stream is exactly that of `marquee wav`.
//
// Save states are small and fixed in size: the digest of the show as it runs (its options
// applied), the frames run since power-on and the keys pressed, at their clock times. Loading
// one replays the run from power-on to that frame: the run is deterministic, so the replay
// reaches the very state that was saved. The cost grows with the frame count (a minute of show
// replays in about 100 ms), which makes the front end's rewind slow on long runs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/display_image.hpp"
#include "kit/session/live_session.hpp"
#include "kit/speaker_synth.hpp"
#include "libretro/libretro_api.hpp"
#include "machine/machine.hpp"
#include "show/show_block.hpp"

namespace marquee {

// What the front end gives the core to call.
struct FrontEnd {
  retro_environment_t environment = nullptr;
  retro_video_refresh_t video = nullptr;
  retro_audio_sample_batch_t audio_batch = nullptr;
  retro_input_poll_t input_poll = nullptr;
  retro_input_state_t input_state = nullptr;
  retro_log_printf_t log = nullptr;
};

// The core options, as the front end's option values give them.
struct CoreSettings {
  // Field overrides: the show's own value when empty.
  std::optional<std::uint8_t> opening_effect, entrance_effect, exit_effect;
  bool keys_end_show = true;    // off: keys are ignored (a kiosk)
  bool restart_at_end = false;  // the show starts again when it has ended, instead of closing
  int sample_rate = 48'000;
  bool speaker_cone = false;
  friend bool operator==(const CoreSettings&, const CoreSettings&) = default;
};

// The key of the PC keyboard that a keycode of the keyboard callback (RETROK_*, or the
// character a printable key gives, shifted or not) stands for; key_usage::none for keys the PC
// keyboard did not have.
KeyUsage usage_of_retro_key(unsigned keycode);

// The option list for RETRO_ENVIRONMENT_SET_VARIABLES, ended by {nullptr, nullptr}.
std::span<const retro_variable> core_option_definitions();

class ShowCore : private MachineObserver {
 public:
  static constexpr std::size_t state_size = 288;
  // Keys a save state holds: more than one run can take, since the BIOS buffer holds 15 and the
  // show reads one before it ends.
  static constexpr std::size_t max_keys_per_run = 32;
  // Loading a state replays the run from power-on (about 25 ms a minute of show): states of
  // longer runs than a day are neither made nor loaded.
  static constexpr std::uint64_t max_state_frames = frame_index(24 * 3600 * second_cu);

  // `front_end` outlives the core.
  explicit ShowCore(const FrontEnd& front_end);
  ~ShowCore() override;
  ShowCore(const ShowCore&) = delete;
  ShowCore& operator=(const ShowCore&) = delete;

  // The content: a show file's bytes (`name` in messages) or, with no bytes and no path, the
  // built-in show. False after logging the reason.
  bool load(const retro_game_info* game);
  retro_system_av_info av_info() const;
  void reset();
  void run();

  bool save_state(std::span<std::uint8_t> out) const;
  bool load_state(std::span<const std::uint8_t> in);

  // The keyboard callback: a key went down or up.
  void key_event(bool down, unsigned keycode, std::uint16_t modifiers);

 private:
  // MachineObserver: the picture at the retrace wanted and the speaker's changes.
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override;
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override;
  void on_terminated(Clock t, std::uint8_t code) override;

  void log(retro_log_level level, const std::string& text) const;
  CoreSettings read_settings() const;
  void apply_settings(const CoreSettings& settings);
  // A new run from power-on with these keys already pressed (at their times).
  void power_on(const std::vector<Clock>& keys);
  void take_inputs();
  std::size_t keys_of_run() const;
  void present_picture();
  void present_again();
  void hand_over_sound(Clock until, bool to_end);
  void pump_sound(Clock until, bool to_end);

  const FrontEnd& front_end_;  // the front end may set its callbacks after loading the content
  bool can_dupe_ = false;
  CoreSettings settings_;
  LiveSession session_;
  ShowBlock show_;            // as loaded, before the core options
  std::uint64_t digest_ = 0;  // of the block as it runs
  bool loaded_ = false;

  std::optional<SpeakerSynth> synth_;
  std::uint64_t frames_ = 0;  // frames run since power-on
  Clock ended_at_ = 0;        // where the run ended (terminated)
  bool shutdown_asked_ = false;
  mutable bool told_run_too_long_ = false;
  bool replaying_ = false;  // the sound is rendered and dropped

  // Input: what the keyboard callback's keys are to the pause rule, since the last frame, and
  // the pad's buttons held at the last poll (a press is a button that was not held).
  std::array<ControlInput, 64> inputs_{};
  std::size_t input_count_ = 0;
  std::array<std::uint16_t, 4> pad_held_{};

  // Picture: the display at each retrace from the one wanted on (a long stretch of the show's
  // work between two waits can span two retraces), and the one the front end shows.
  struct Capture {
    std::uint64_t retrace = ~std::uint64_t{0};
    IndexedImage image;
  };
  std::uint64_t wanted_retrace_ = 0;
  std::array<Capture, 4> captures_;
  IndexedImage shown_image_;
  bool shown_valid_ = false;
  std::vector<std::uint32_t> xrgb_;  // what the front end shows, kept for its duped frames
  int geometry_width_ = 0, geometry_height_ = 0;

  // Sound: mono from the synthesiser, stereo for the front end.
  std::array<std::int16_t, 2048> mono_{};
  std::vector<std::int16_t> stereo_;
};

}  // namespace marquee
