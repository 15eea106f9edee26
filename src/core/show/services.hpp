// The machine services: the only way the player reaches the machine. Each operation is the
// port sequence, memory copy or BIOS/DOS call that the PC would make, so costs and read-back
// follow from the emulated machine.
#pragma once

#include <cstdint>
#include <span>

#include "machine/machine.hpp"

namespace marquee {

class ShowBlock;

// A (register index, value) pair table: 2 sequencer pairs, then 3 graphics-controller pairs.
using RegisterPairs = std::span<const std::uint8_t, 10>;

class MachineServices {
 public:
  MachineServices(Machine& pc, ShowBlock& block) : pc_(pc), block_(block) {}

  // The machine itself, for the core's own tests, which drive it directly; the player's code
  // reaches it through the operations below only.
  Machine& machine() { return pc_; }
  CoroutineStack& coroutine_stack() { return pc_.coroutine_stack(); }

  void set_video_mode(std::uint8_t mode);
  // count entries from `first` (first + count <= 256; larger requests stop at entry 255).
  void write_dac(std::uint8_t first, int count, std::span<const std::uint8_t> rgb);
  void read_dac(std::uint8_t first, int count, std::span<std::uint8_t> rgb);
  Task wait_retrace() { return pc_.wait_for_retrace(); }
  void screen_off();
  void screen_on();
  std::uint32_t read_tick_count();
  Task delay_hundredths(std::uint16_t n);
  void read_font_plane(std::span<std::uint8_t, 8192> destination);
  void write_font_plane(std::span<const std::uint8_t, 8192> source);
  void write_register_pairs(RegisterPairs table);
  FarPtr get_rom_font(std::uint8_t font_id);
  void install_tick_handler();
  void restore_tick_handler();
  void speaker_on();
  void speaker_off();
  void set_speaker_frequency(std::uint16_t hz);
  bool key_available();
  Task read_key() { return pc_.bios_read_key(); }
  [[noreturn]] void terminate(std::uint8_t code);

  // A byte of conventional memory or ROM (a font in the BIOS, the show block): free.
  std::uint8_t read_memory_byte(FarPtr at) const { return pc_.read_far_byte(at); }

  // The screen copies of the effects and the band: mode 13h frame buffer at A000:offset.
  void write_screen(std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    pc_.write_memory(FarPtr{frame_buffer_segment, offset}, bytes);
  }
  void write_screen_byte(std::uint16_t offset, std::uint8_t value) {
    pc_.write_memory_byte(FarPtr{frame_buffer_segment, offset}, value);
  }

  // Ticks that delay_hundredths(n) waits for: (min(n + 6, 65535) x 182) / 1000.
  static std::uint32_t delay_ticks(std::uint16_t n);

 private:
  Machine& pc_;
  ShowBlock& block_;
};

inline CoroutineStack& coroutine_stack_of(MachineServices& services) {
  return services.coroutine_stack();
}

// Where the player's tick handler lives; the vector points here while it is installed.
inline constexpr FarPtr player_tick_handler_address{0x0800, 0x0100};
// Where the show block's origin lies in the emulated memory.
inline constexpr std::uint16_t show_block_segment = 0x090E;

}  // namespace marquee
