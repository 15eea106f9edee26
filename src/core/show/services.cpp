/*
 * Carries out the player's operations as port accesses, BIOS and DOS calls and memory copies on
 * the emulated machine. Nearly every method acts at once; the delay is a coroutine that suspends
 * until the tick count changes. The show block takes part in two ways: it supplies the register
 * tables that frame a font copy, and it keeps the previous tick vector from installation until
 * restoration.
 */
#include "show/services.hpp"

#include <algorithm>

#include "show/show_block.hpp"

namespace marquee {

void MachineServices::set_video_mode(std::uint8_t mode) {
  pc_.bios_set_video_mode(mode);
}

void MachineServices::write_dac(std::uint8_t first, int count, std::span<const std::uint8_t> rgb) {
  // Two limits apply. With first = 250, 30 bytes of rgb and a request for 10, the span holds 10
  // entries but only 6 remain up to 255, so 6 are sent.
  count = std::clamp(count, 0, std::min<int>(256 - first, static_cast<int>(rgb.size() / 3)));
  pc_.out(0x3C8, first);
  for (int i = 0; i < 3 * count; ++i) pc_.out(0x3C9, rgb[i]);
}

void MachineServices::read_dac(std::uint8_t first, int count, std::span<std::uint8_t> rgb) {
  count = std::clamp(count, 0, std::min<int>(256 - first, static_cast<int>(rgb.size() / 3)));
  pc_.out(0x3C7, first);
  for (int i = 0; i < 3 * count; ++i) rgb[i] = pc_.in(0x3C9);
}

void MachineServices::screen_off() {
  pc_.out(0x3C4, 0x01);
  // The register is read back so that only bit 5, screen off, changes and the other clocking bits
  // survive.
  const std::uint8_t clocking = pc_.in(0x3C5);
  pc_.out(0x3C5, clocking | 0x20);
}

void MachineServices::screen_on() {
  pc_.out(0x3C4, 0x01);
  const std::uint8_t clocking = pc_.in(0x3C5);
  pc_.out(0x3C5, clocking & 0xDF);
}

std::uint32_t MachineServices::read_tick_count() {
  return pc_.bios_read_tick_count();
}

std::uint32_t MachineServices::delay_ticks(std::uint16_t n) {
  // The sum is formed in 32 bits, so a large n is capped instead of wrapping. For n = 100 this
  // gives 106 * 182 / 1000 = 19 ticks; n = 0 still gives 1.
  const std::uint32_t m = std::min<std::uint32_t>(std::uint32_t{n} + 6, 65535);
  return m * 182 / 1000;
}

Task MachineServices::delay_hundredths(std::uint16_t n) {
  std::uint32_t last = read_tick_count();
  for (std::uint32_t i = delay_ticks(n); i > 0; --i) {
    co_await pc_.wait_for_tick_change(last);
    last = pc_.tick_count();
  }
}

void MachineServices::write_register_pairs(RegisterPairs table) {
  for (int pair = 0; pair < 5; ++pair) {
    const std::uint16_t index_port = pair < 2 ? 0x3C4 : 0x3CE;
    pc_.out(index_port, table[2 * pair]);
    pc_.out(static_cast<std::uint16_t>(index_port + 1), table[2 * pair + 1]);
  }
}

void MachineServices::read_font_plane(std::span<std::uint8_t, 8192> destination) {
  write_register_pairs(block_.plane2_access_pairs());
  pc_.read_memory(FarPtr{frame_buffer_segment, 0}, destination);
  write_register_pairs(block_.text_mode_pairs());
}

void MachineServices::write_font_plane(std::span<const std::uint8_t, 8192> source) {
  // Order matters: the copy needs the plane 2 settings in force, and the text pairs must follow it
  // or text mode would keep the font mapping.
  write_register_pairs(block_.plane2_access_pairs());
  pc_.write_memory(FarPtr{frame_buffer_segment, 0}, source);
  write_register_pairs(block_.text_mode_pairs());
}

FarPtr MachineServices::get_rom_font(std::uint8_t font_id) {
  return pc_.bios_font_location(font_id);
}

void MachineServices::install_tick_handler() {
  const FarPtr previous = pc_.dos_get_vector(0x1C);
  // Segment first, then offset; restore_tick_handler reads them in the same order. A second
  // install before a restore would save the player's own handler address.
  block_.saved_tick_vector()[0] = previous.segment;
  block_.saved_tick_vector()[1] = previous.offset;
  pc_.dos_set_vector(0x1C, player_tick_handler_address);
}

void MachineServices::restore_tick_handler() {
  pc_.dos_set_vector(0x1C, FarPtr{block_.saved_tick_vector()[0], block_.saved_tick_vector()[1]});
}

void MachineServices::speaker_on() {
  const std::uint8_t control = pc_.in(0x61);
  pc_.out(0x61, control | 0x03);
}

void MachineServices::speaker_off() {
  const std::uint8_t control = pc_.in(0x61);
  pc_.out(0x61, control & 0xFC);
}

void MachineServices::set_speaker_frequency(std::uint16_t hz) {
  // Frequencies below 19 Hz would not fit the 16-bit divisor; they get the lowest tone, and
  // 0 Hz (a division by zero on the PC) is taken as 19 too.
  const std::uint32_t divisor = 1'193'180 / std::max<std::uint16_t>(hz, 19);
  // 0xB6 sets timer channel 2 to a square wave and to expect the low byte before the high one. At
  // 440 Hz the divisor is 2711, or 0x0A97, sent as 0x97 then 0x0A.
  pc_.out(0x43, 0xB6);
  pc_.out(0x42, static_cast<std::uint8_t>(divisor));
  pc_.out(0x42, static_cast<std::uint8_t>(divisor >> 8));
}

bool MachineServices::key_available() {
  return pc_.bios_key_available();
}

void MachineServices::terminate(std::uint8_t code) {
  pc_.dos_terminate(code);
}

}  // namespace marquee
