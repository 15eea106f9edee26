// Fonts for the font slots: 256 glyphs, 8 pixels wide, 1..16 rows, from PSF (1 and 2, plain or
// gzipped), BDF or a PNG grid of 16 x 16 cells. Fonts that say which character each glyph
// shows (a PSF Unicode table, a BDF character set) are placed by character into code page 437
// order; others are taken to be in that order already.
#pragma once

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace marquee {

class FontFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SlotFont {
  SlotFont() = default;
  SlotFont(int rows, std::vector<std::uint8_t> bitmaps)
      : height(rows), glyphs(std::move(bitmaps)) {}

  int height = 0;                    // rows per glyph, 1..16
  std::vector<std::uint8_t> glyphs;  // 256 x height bytes, glyph c at c x height, bit 7 left
  // Code page 437 characters that the file has no glyph for, or only a blank one (a character
  // other than NUL, space and no-break space with no pixels). In a font that says which
  // character each glyph shows, their glyphs are the fallback: the font's replacement
  // character U+FFFD, else its '?', whichever has pixels, else blank.
  std::bitset<256> lacking;
  std::bitset<256> too_wide;  // lacking because the file's glyph is wider than 8 pixels
  std::bitset<256> blank;     // lacking and drawn blank: no pixels for a character that has some
  std::vector<std::string> warnings;  // what reading the file had to guess, one line each
};

// Chooses the format by content (gzip, PSF magic numbers, "STARTFONT") and, for PNG, by name.
// Throws FontFileError naming the file (and the line, for BDF) and the fault.
SlotFont read_font_file(const std::filesystem::path& path);
SlotFont parse_font(std::span<const std::uint8_t> bytes, const std::string& name);

// A PSF 2 file of 256 glyphs, 8 pixels wide, without a Unicode table.
std::vector<std::uint8_t> encode_psf2(const SlotFont& font);

}  // namespace marquee
