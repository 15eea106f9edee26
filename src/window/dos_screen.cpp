#include "window/dos_screen.hpp"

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

// What each code page 437 byte looks like on the screen. Bytes 01h..1Fh and 7Fh are the glyphs
// the character generator draws for them; byte 00h draws blank.
constexpr char16_t cp437_glyphs[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

// Characters that editors write for glyphs the code page shows under another name.
constexpr struct {
  char16_t code_point;
  std::uint8_t cp437;
} look_alikes[] = {
    {0x03B2, 0xE1},                  // beta for sharp s
    {0x03BC, 0xE6},                  // mu for micro
    {0x2126, 0xEA},                  // ohm for omega
    {0x2211, 0xE4},                  // n-ary sum for sigma
    {0x2205, 0xED},                  // empty set for phi
    {0x03D5, 0xED},                  // phi symbol
    {0x2208, 0xEE},                  // element of for epsilon
    {0x220A, 0xEE}, {0x2713, 0xFB},  // check mark for square root
};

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

std::uint8_t cp437_from_unicode(char32_t code_point) {
  // ASCII is the code page's lower half; a control character there is the glyph drawn for it.
  if (code_point < 0x7F) return static_cast<std::uint8_t>(code_point);
  for (int b = 1; b < 256; ++b) {
    if (cp437_glyphs[b] == code_point) return static_cast<std::uint8_t>(b);
  }
  for (const auto& alike : look_alikes) {
    if (alike.code_point == code_point) return alike.cp437;
  }
  if (code_point == 0x7F) return 0x7F;
  return '?';
}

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
      text.push_back(code != 0 ? code : cp437_from_unicode(c));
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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot be opened");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(4096);
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > max_file_bytes) {
      throw std::runtime_error(path.string() + ": more than 1 MiB is not a text screen");
    }
  }
  if (in.bad()) throw std::runtime_error(path.string() + ": cannot be read");
  return decode_text_screen(bytes);
}

}  // namespace marquee
