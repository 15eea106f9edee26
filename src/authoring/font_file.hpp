// Fonts for the font slots: 256 glyphs, 8 pixels wide, 1..16 rows, from PSF (1 and 2), BDF or
// a PNG grid of 16 x 16 cells.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>

namespace marquee {

class FontFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SlotFont {
  int height = 0;                    // rows per glyph, 1..16
  std::vector<std::uint8_t> glyphs;  // 256 x height bytes, glyph c at c x height, bit 7 left
};

// Chooses the format by content (PSF magic numbers, "STARTFONT") and, for PNG, by name.
// Throws FontFileError naming the file and the fault.
SlotFont read_font_file(const std::filesystem::path& path);
SlotFont parse_font(std::span<const std::uint8_t> bytes, const std::string& name);

// A PSF 2 file of 256 glyphs, 8 pixels wide, without a Unicode table.
std::vector<std::uint8_t> encode_psf2(const SlotFont& font);

}  // namespace marquee
