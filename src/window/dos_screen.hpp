// The DOS screen a show starts on, from a text file: what the text memory of the 80 x 25 colour
// text mode holds after the file was shown, in light grey on black.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "kit/run_setup.hpp"

namespace marquee {

inline constexpr int text_screen_columns = 80;
inline constexpr int text_screen_rows = 25;
static_assert(std::tuple_size_v<TextScreenCells> == 2 * text_screen_columns * text_screen_rows);

// The bytes of a text file as a screen. They are read as UTF-8 when they are valid UTF-8, else
// as code page 437. As DOS shows a file: LF starts the next line, CR returns to the start of the
// line, a tab moves to the next multiple of 8 columns and a Ctrl-Z ends the text; every other
// byte or character is a glyph. Lines past the 80th column and the lines after the 25th are cut
// off; characters that code page 437 does not have show as '?'.
TextScreenCells decode_text_screen(std::span<const std::uint8_t> bytes);

// Reads and decodes a text file of at most 1 MiB; throws std::runtime_error naming the file.
TextScreenCells read_text_screen_file(const std::filesystem::path& path);

}  // namespace marquee
