// The emulated PC: a VGA adapter modelled at port level (DAC, sequencer, graphics controller,
// input status, display memory), the 8254's speaker channel and port 61h, the BIOS timer tick
// with the user tick vector, the keyboard buffer and DOS terminate, all on one virtual clock.
//
// Time moves only by waits and by the cost of adapter accesses. Everything that happens at a
// moment (timer ticks, retrace starts for observers, the run limit) is an event of a tiny
// scheduler; an event runs as soon as the clock reaches or passes its time, before the main
// flow's next action.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "machine/clock.hpp"
#include "machine/task.hpp"

namespace marquee {

// A real-mode address.
struct FarPtr {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const FarPtr&, const FarPtr&) = default;
  std::uint32_t linear() const { return (std::uint32_t{segment} << 4) + offset; }
};

enum class VideoMode : std::uint8_t { text = 0x03, graphics = 0x13 };

// Where the BIOS and the player's own data live in the emulated address space.
inline constexpr FarPtr bios_tick_handler_address{0xF000, 0xFF53};  // an IRET in the BIOS
inline constexpr std::uint16_t rom_font_segment = 0xC000;
inline constexpr std::uint16_t frame_buffer_segment = 0xA000;

// The display as the monitor sees it at one moment.
struct DisplayView {
  VideoMode mode;
  bool blanked;
  std::span<const std::uint8_t, 64000> frame_buffer;  // mode 13h pixels
  std::span<const std::uint8_t, 768> dac;             // 256 x (red, green, blue), 0..63
  // Text mode: characters and attributes of cell i at text_plane0[2i] and text_plane1[2i];
  // glyph row r of character c at font_plane[32c + r].
  std::span<const std::uint8_t, 65536> text_plane0;
  std::span<const std::uint8_t, 65536> text_plane1;
  std::span<const std::uint8_t, 65536> font_plane;
  std::span<const std::uint8_t, 16> attribute_map;  // text colour -> DAC entry
};

class Machine;

// The host's view of the machine: a monitor, a speaker and a logger. Every callback runs inside
// the machine call that caused it, on the machine's clock.
class MachineObserver {
 public:
  virtual ~MachineObserver() = default;
  // Whether on_retrace_start is wanted (it costs a scheduler event per frame).
  virtual bool wants_retrace_starts() const { return false; }
  // Retrace k begins: the display holds everything written before k x frame_cu.
  virtual void on_retrace_start(std::uint64_t /*k*/, const Machine& /*pc*/) {}
  virtual void on_mode_set(Clock /*t*/, VideoMode /*mode*/) {}
  virtual void on_wait_returned(Clock /*t*/, const Machine& /*pc*/) {}
  // The speaker gate (port 61h bits 0 and 1) or the channel-2 divisor changed.
  virtual void on_speaker_changed(Clock /*t*/, std::uint8_t /*gate*/, std::uint16_t /*divisor*/) {}
  virtual void on_key_consumed(Clock /*t*/) {}
  virtual void on_terminated(Clock /*t*/, std::uint8_t /*code*/) {}
};

// Thrown out of the run when it ends; the player catches it where the run started.
struct RunEnded {
  // terminated: the show returned to DOS with exit_code; powered_off: the host switched the
  // PC off; limit: the run reached the host's time limit.
  enum class Why : std::uint8_t { terminated, powered_off, limit };
  Why why;
  std::uint8_t exit_code;
};

class Machine {
 public:
  Machine();  // the power-on state

  // ---- the host side ------------------------------------------------------------------------
  void set_observer(MachineObserver* observer);
  // The BIOS keyboard buffer holds 15 keystrokes; a key that comes while it is full is dropped.
  static constexpr std::size_t keyboard_buffer_keys = 15;
  // A keystroke that DOS would buffer comes at time t and stays in the buffer until read, unless
  // the buffer is full when it comes. A key that comes now (or came before now) is decided at
  // once: false when it was dropped. A later one is decided when it comes, against the buffer as
  // the show will have left it then.
  bool press_key_at(Clock t);
  // The next machine call that the player makes unwinds the run (RunEnded::powered_off).
  void power_off() { power_off_requested_ = true; }
  // The run ends (RunEnded::Why::limit) as soon as the clock reaches t.
  void set_run_limit(Clock t);
  // The next wait of the player that reaches or passes time t (or finds the clock there
  // already) suspends the run there and hands control back to whoever resumed it; the wait
  // goes on when its routine is resumed. never_cu: run on. One stop at a time; it is used up
  // when it is taken.
  void stop_at(Clock t) { stop_at_ = t; }
  // The routine that a stop suspended, to be resumed by the host; empty when none is.
  coro::coroutine_handle<> take_stopped_routine() { return std::exchange(stopped_routine_, {}); }
  // Conventional memory that the player's data occupies (the show block), readable through
  // read_far_byte.
  void map_conventional_memory(std::uint32_t linear_base, std::span<const std::uint8_t> bytes);
  // A start screen other than the DOS prompt of power-on: the 80 x 25 text cells as (character,
  // attribute) byte pairs, row 0 first. For the host to call before the run starts.
  void load_text_screen(std::span<const std::uint8_t, 4000> cells);

  Clock now() const { return clock_; }
  DisplayView display() const;
  VideoMode video_mode() const { return mode_; }
  bool blanked() const { return (sequencer_[1] & 0x20) != 0; }
  std::uint8_t speaker_gate() const { return port61_ & 0x03; }
  std::uint16_t speaker_divisor() const { return divisor_; }
  std::uint32_t tick_count() const { return tick_count_; }
  std::size_t keys_waiting() const;
  std::span<const std::uint8_t, 768> dac() const { return dac_; }
  std::span<const std::uint8_t, 64000> frame_buffer() const {
    return std::span<const std::uint8_t, 64000>(frame_buffer_.data(), 64000);
  }
  std::span<const std::uint8_t, 65536> font_plane() const { return planes_[2]; }

  // ---- the CPU side -------------------------------------------------------------------------
  // One byte in or out of an I/O port; costs port_access_cu (nothing inside the tick handler).
  void out(std::uint16_t port, std::uint8_t value);
  std::uint8_t in(std::uint16_t port);

  // Display-memory copies in address order (offsets wrap within the segment); each byte costs
  // memory_access_cu. Addresses outside the adapter's current window read 0xFF and ignore writes.
  void write_memory(FarPtr at, std::span<const std::uint8_t> bytes);
  void read_memory(FarPtr at, std::span<std::uint8_t> bytes);
  // Single-byte forms for copies whose addresses are not consecutive (the column wipes).
  void write_memory_byte(FarPtr at, std::uint8_t value);

  // A byte of conventional memory or ROM; free, like any memory that is not display memory.
  // Addresses that hold nothing read 0.
  std::uint8_t read_far_byte(FarPtr at) const;

  // Waits. Polling is free: only the clock moves.
  Task wait_for_retrace();                        // input status 1 bit 3
  Task wait_for_tick_change(std::uint32_t last);  // until tick_count() differs from last

  // BIOS and DOS services: free.
  void bios_set_video_mode(std::uint8_t mode);
  FarPtr bios_font_location(std::uint8_t font_id) const;
  std::uint32_t bios_read_tick_count() const { return tick_count_; }
  bool bios_key_available() const;
  Task bios_read_key();  // waits for a key, then removes it
  FarPtr dos_get_vector(std::uint8_t interrupt) const;
  void dos_set_vector(std::uint8_t interrupt, FarPtr handler);
  [[noreturn]] void dos_terminate(std::uint8_t code);

  // Code of the player that can be hooked as the user tick handler: it runs at every timer
  // tick while the interrupt 1Ch vector points at `address`.
  using TickRoutine = void (*)(void* context);
  void attach_tick_routine(FarPtr address, TickRoutine routine, void* context);

  // Where the frames of the player's waiting routines live.
  CoroutineStack& coroutine_stack() { return coroutine_stack_; }

 private:
  // Awaited by the waits: moves the clock to t, or only as far as a stop that comes first,
  // where the run suspends.
  struct ClockAdvance {
    Machine& pc;
    Clock t;
    bool await_ready() { return pc.advance_unless_stopped(t); }
    void await_suspend(coro::coroutine_handle<> routine) { pc.stopped_routine_ = routine; }
    void await_resume() const noexcept {}
  };
  bool advance_unless_stopped(Clock t);  // false: the run is to suspend here
  void check_power();
  void spend(Clock cost);
  void advance_to(Clock t);
  void run_due_events();
  void reschedule();
  void run_tick();
  void load_text_mode_state();
  void speaker_may_have_changed();
  Clock event_time() const { return in_tick_handler_ ? tick_event_time_ : clock_; }

  // Display memory decoding: where a CPU access to linear address `linear` lands.
  std::uint8_t* memory_target(std::uint32_t linear, bool for_write);
  std::uint32_t window_offset(std::uint32_t linear) const;  // offset inside the current window
  template <class PerByte>
  void memory_accesses(std::size_t count, PerByte&& access);

  Clock clock_ = 0;
  Clock next_event_ = never_cu;
  Clock next_tick_ = tick_cu;
  Clock next_retrace_event_ = never_cu;
  Clock run_limit_ = never_cu;
  bool power_off_requested_ = false;
  Clock stop_at_ = never_cu;
  coro::coroutine_handle<> stopped_routine_{};
  bool in_tick_handler_ = false;
  Clock tick_event_time_ = 0;
  MachineObserver* observer_ = nullptr;

  // Adapter.
  VideoMode mode_ = VideoMode::text;
  std::array<std::uint8_t, 8> sequencer_{};
  std::uint8_t sequencer_index_ = 0;
  std::array<std::uint8_t, 16> graphics_{};
  std::uint8_t graphics_index_ = 0;
  std::array<std::uint8_t, 768> dac_{};
  std::uint8_t dac_write_entry_ = 0, dac_write_component_ = 0;
  std::uint8_t dac_read_entry_ = 0, dac_read_component_ = 0;
  bool dac_reading_ = false;
  std::array<std::uint8_t, 16> attribute_map_{};
  std::vector<std::uint8_t> frame_buffer_;                   // 64 KB, mode 13h
  std::array<std::array<std::uint8_t, 65536>, 4> planes_{};  // text mode: 0 chars, 1 attrs, 2 font

  // Timer channel 2 and the speaker.
  std::uint8_t port61_ = 0;
  std::uint8_t pit_access_ = 3;  // 1 low byte, 2 high byte, 3 low then high
  bool pit_high_next_ = false;
  std::uint8_t pit_low_ = 0;
  std::uint16_t divisor_ = 0;
  std::uint8_t reported_gate_ = 0;
  std::uint16_t reported_divisor_ = 0;

  // BIOS and DOS.
  std::uint32_t tick_count_ = 0;
  FarPtr tick_vector_ = bios_tick_handler_address;
  FarPtr tick_routine_address_{};
  TickRoutine tick_routine_ = nullptr;
  void* tick_routine_context_ = nullptr;
  // Keys [0, keys_read_) were read, [keys_read_, keys_buffered_) wait in the buffer, the rest
  // are still to come (sorted); a key that comes to a full buffer is erased.
  std::vector<Clock> key_times_;
  std::size_t keys_read_ = 0;
  std::size_t keys_buffered_ = 0;
  void buffer_keys_come();

  std::uint32_t conventional_base_ = 0;
  std::span<const std::uint8_t> conventional_{};

  CoroutineStack coroutine_stack_{32 * 1024};
};

inline CoroutineStack& coroutine_stack_of(Machine& pc) {
  return pc.coroutine_stack();
}

}  // namespace marquee
