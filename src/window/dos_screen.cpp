#include "window/dos_screen.hpp"

#include "kit/cp437.hpp"
#include "kit/input_file.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace marquee {
namespace {

constexpr std::uint8_t grey_on_black = 0x07;
constexpr std::size_t max_file_bytes = 1 << 20;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::vector<char32_t>> decode_utf8(std::span<const std::uint8_t> bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t lead = bytes[i];
    int length;
    char32_t c;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + static_cast<std::size_t>(length) > bytes.size()) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const std::uint8_t b = bytes[i + static_cast<std::size_t>(k)];
      if ((b & 0xC0) != 0x80) return std::nullopt;
      c = c << 6 | (b & 0x3F);
    }
    static constexpr char32_t shortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < shortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out.push_back(c);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

}  // namespace

TextScreenCells decode_text_screen(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);  // a UTF-8 byte order mark
  }
  // The text as glyph bytes 0..255 and the controls below, which are told apart before
  // mapping so that a UTF-8 file's eighth note is a glyph, not a carriage return.
  enum : int { line_feed = -1, carriage_return = -2, tab = -3, end_of_file = -4 };
  const auto control = [](char32_t c) -> int {
    switch (c) {
      case '\n':
        return line_feed;
      case '\r':
        return carriage_return;
      case '\t':
        return tab;
      case 0x1A:
        return end_of_file;
      default:
        return 0;
    }
  };
  std::vector<int> text;
  if (auto unicode = decode_utf8(bytes)) {
    text.reserve(unicode->size());
    for (char32_t c : *unicode) {
      const int code = control(c);
      text.push_back(code != 0 ? code : unicode_to_cp437(c).value_or('?'));
    }
  } else {
    text.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
      const int code = control(b);
      text.push_back(code != 0 ? code : b);
    }
  }

  TextScreenCells cells;
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = ' ';
    cells[i + 1] = grey_on_black;
  }
  int row = 0, column = 0;
  for (int code : text) {
    if (code == end_of_file || row == text_screen_rows) break;
    switch (code) {
      case line_feed:
        ++row;
        column = 0;
        break;
      case carriage_return:  // back to the start of the line, as DOS moves the cursor
        column = 0;
        break;
      case tab:
        column = (column / 8 + 1) * 8;
        break;
      default:
        if (column < text_screen_columns) {
          cells[2 * static_cast<std::size_t>(row * text_screen_columns + column)] =
              static_cast<std::uint8_t>(code);
        }
        ++column;
        break;
    }
  }
  return cells;
}

TextScreenCells read_text_screen_file(const std::filesystem::path& path) {
  try {
    return decode_text_screen(read_input_file(path, max_file_bytes, "a DOS screen"));
  } catch (const InputFileError& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace marquee
