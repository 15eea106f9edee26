// Code page 437, the character set of the show's text and fonts, and UTF-8 text files in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marquee {

// The character that code page 437 byte `byte` shows. Bytes 0x00..0x1F and 0x7F give their
// glyphs (0x01 is a smiling face), not control characters: in a show every byte is drawn.
char32_t cp437_to_unicode(std::uint8_t byte);
// The byte that shows `c`, if any. Besides the glyph characters, the control characters
// U+0000..U+001F and U+007F name their own bytes, and a few look-alikes are taken too
// (Greek beta for sharp s, micro sign for mu, ohm sign for omega).
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

std::string utf8_of(char32_t c);

// A text file decoded into code page 437 bytes, with the place of every byte in the file.
struct Cp437Text {
  std::vector<std::uint8_t> bytes;
  struct Place {
    int line;
    int column;  // in characters, from 1
  };
  std::vector<Place> places;  // one per byte
};

// Decodes UTF-8. Line breaks (LF, CR LF, CR) are not part of the text: lines are joined as they
// stand. A leading byte order mark is skipped. Throws std::runtime_error naming `name`, the
// line and the column of malformed UTF-8, or of the first character with no byte in code page
// 437, with every other such character and its first places.
Cp437Text decode_utf8_text(std::string_view utf8, const std::string& name);
// Raw bytes: every byte is itself; lines counted at LF for the places.
Cp437Text raw_cp437_text(std::string_view bytes);

// The bytes as UTF-8, broken into lines (which decode_utf8_text drops again) before a space or
// after a "]" once a line has `width` characters, and anywhere at twice that.
std::string encode_utf8_text(const std::vector<std::uint8_t>& bytes, std::size_t width = 76);

}  // namespace marquee
