// The web page's adapter of the live session: one session stepped from the page's frame
// callback, the last few displays kept for the page to present (the sound runs ahead of the
// picture by the audio queue's lead), the speaker through the synthesiser, and the machine trace
// on request. Every rule (the replay, the key rule, the pause rule, the keyboard buffer) is the
// session's; this only turns JavaScript's numbers and strings into its calls.
//
// Times cross to JavaScript as display-frame numbers (whole numbers that a double holds exactly
// far beyond any show) or as the command line's decimal seconds, so that a page and `marquee
// frames --at` pick the same retrace for the same text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/session/display_history.hpp"
#include "kit/session/live_session.hpp"
#include "kit/session/pacing.hpp"
#include "kit/speaker_synth.hpp"
#include "kit/trace_writer.hpp"

namespace marquee {

class WebSession : public MachineObserver {
 public:
  WebSession();
  ~WebSession() override;
  WebSession(const WebSession&) = delete;
  WebSession& operator=(const WebSession&) = delete;

  // ---- the show: each call returns false with message() saying what is wrong, in the command
  // line's words; on success message() holds the warnings, one a line (often none). A change
  // takes effect at the next restart, which then starts a new run.
  bool load(std::span<const std::uint8_t> bytes, const std::string& name);
  void load_builtin();
  bool set_field(std::string_view assignment);  // FIELD=VALUE, as --set
  bool add_key_at(std::string_view seconds);    // as --key-at
  bool set_limit(std::string_view seconds);     // as --max-seconds; none by default
  const std::string& message() const { return message_; }
  const std::string& kind() const { return session_.kind(); }
  // The frame that contains the time `seconds` (as --at), or -1 with message() set.
  double frame_at(std::string_view seconds);

  // ---- the run
  // From power-on, with the keys pressed before frame `keep_keys_before` (all: a negative
  // number) and those given by add_key_at. With `trace`, the run's machine trace is kept for
  // trace_text().
  void restart(double keep_keys_before, bool trace);
  // Ready to go to frame `frame`: a replay from power-on when it lies behind the run's clock
  // (the keys pressed before it kept, the trace as restart left it); true when it replayed.
  bool seek(double frame);
  // Runs to the retrace that begins frame `frame`, keeping the displays of the retraces from
  // `keep_from` on for present().
  void advance(double frame, double keep_from);
  // A keystroke now; false when the run has ended or the keyboard buffer was full.
  bool press_key();
  double now_seconds() const;
  double now_frame() const;
  // 0 while the run goes on, else 1 + RunEnded::Why (1 terminated, 2 powered off, 3 limit).
  int ended() const;
  int exit_code() const;
  std::string_view trace_text();

  // ---- the key rule and the pause rule
  // A key event (`code`: KeyboardEvent.code; `modifiers`: 1 Alt, 2 Ctrl) as a KeyAction number:
  // 0 none, 1 keystroke, 2 toggle fullscreen, 3 pause, 4 print screen.
  int key_down(std::string_view code, int modifiers, bool repeat);
  int key_up(std::string_view code);
  // The pause rule carried out for `input` (0 keystroke, 1 Pause, 2 Print Screen, 3 play/pause
  // button, 4 step button); returns control_* bits.
  int control(int input);
  static constexpr int control_playing = 1;     // the show plays after it (else it is paused)
  static constexpr int control_screenshot = 2;  // the host saves the display as it is shown
  static constexpr int control_stepped = 4;     // a frame was stepped
  static constexpr int control_buffered = 8;    // a keystroke went into the keyboard buffer
  void set_paused(bool paused);
  bool paused() const { return session_.state() == PlayState::paused; }

  // ---- pacing by the page's clock (milliseconds, as performance.now() gives them): the frame
  // due at `wall_ms`, never before the one presented; after a stall the show goes on from where
  // it stands. pace_from_here(): the next call anchors the schedule anew (after a pause, a
  // seek, a hidden page).
  double frame_due(double wall_ms);
  void pace_from_here() { pacer_.reset(); }

  // ---- the picture: the latest kept display at or before `frame`, as palette indices in
  // pixels() and the DAC as 8-bit RGB in palette(); true when it shows something else than the
  // display presented last (another retrace with the same pixels and DAC is no change).
  bool present(double frame);
  const std::uint8_t* pixels() const { return shown_.pixels.data(); }
  const std::uint8_t* palette() const { return shown_.palette.data(); }
  int image_width() const { return shown_.width; }
  int image_height() const { return shown_.height; }
  double presented_frame() const { return static_cast<double>(presented_); }

  // ---- the poster: the picture `marquee thumbnail` makes of the show, `width` wide and 3/4 of
  // that high, as RGB (valid until the next call).
  const std::uint8_t* poster(int width);
  int poster_height() const { return poster_.height; }

  // ---- the sound: the synthesiser starts at the machine's clock with the speaker as it is;
  // render_sound() gives the next samples up to the clock in sound() (at most sound_capacity;
  // call again while it fills that).
  void start_sound(int sample_rate);
  void stop_sound();
  std::size_t render_sound();
  const float* sound() const { return samples_.data(); }
  static constexpr std::size_t sound_capacity = 8192;

  // MachineObserver: the displays and the sound, and the trace when one is kept.
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override;
  void on_mode_set(Clock t, VideoMode mode) override;
  void on_wait_returned(Clock t, const Machine& pc) override;
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override;
  void on_key_consumed(Clock t) override;
  void on_terminated(Clock t, std::uint8_t code) override;

 private:
  template <class Action>
  bool attempt(Action&& action);
  void changed();
  void before_power_on();
  void close_trace();

  LiveSession session_;
  std::string message_;
  bool new_run_ = true;  // the show or the setup changed: the next restart powers on afresh
  bool trace_wanted_ = false;

  std::uint64_t keep_from_ = DisplayHistory::no_frame;
  DisplayHistory displays_;
  IndexedImage shown_;
  RgbImage poster_;
  std::uint64_t presented_ = DisplayHistory::no_frame;

  std::optional<FramePacer> pacer_;
  std::optional<SpeakerSynth> synth_;
  Clock sound_base_ = 0;  // the synthesiser's time 0 on the machine's clock
  std::array<std::int16_t, sound_capacity> pcm_{};
  std::array<float, sound_capacity> samples_{};

  std::FILE* trace_file_ = nullptr;
  char* trace_data_ = nullptr;
  std::size_t trace_size_ = 0;
  std::unique_ptr<TraceWriter> trace_;
};

}  // namespace marquee
