// The adapter's built-in fonts: 256 code page 437 glyphs of 8, 14 and 16 rows, glyph c at byte
// c x rows, one byte per row, bit 7 the leftmost pixel.
#pragma once

#include <cstdint>
#include <span>

namespace marquee::rom_font_data {
extern const std::uint8_t rows8[2048];
extern const std::uint8_t rows14[3584];
extern const std::uint8_t rows16[4096];
}  // namespace marquee::rom_font_data

namespace marquee {

inline std::span<const std::uint8_t, 2048> rom_font_8() {
  return rom_font_data::rows8;
}
inline std::span<const std::uint8_t, 3584> rom_font_14() {
  return rom_font_data::rows14;
}
inline std::span<const std::uint8_t, 4096> rom_font_16() {
  return rom_font_data::rows16;
}

// Where the video BIOS keeps the tables (segment rom_font_segment).
inline constexpr std::uint16_t rom_font_14_offset = 0x0000;
inline constexpr std::uint16_t rom_font_8_offset = 0x0E00;
inline constexpr std::uint16_t rom_font_16_offset = 0x1600;
inline constexpr std::uint16_t rom_font_area_bytes = 0x2600;

}  // namespace marquee
