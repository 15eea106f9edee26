/*
 * Translates between code page 437 bytes, Unicode characters and UTF-8 text. Two glyph tables
 * indexed by byte serve both directions, by lookup one way and by linear search the other. The
 * decoder walks its input one character at a time and records a line and column beside each byte
 * it yields. It stops at the first malformed sequence, but gathers characters without a byte until
 * the end and then throws for them together. The encoder inserts line breaks that the decoder
 * drops again.
 */
#include "kit/cp437.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace marquee {
namespace {

// The characters of bytes 0x00..0x1F, 0x7F and 0x80..0xFF; 0x20..0x7E are ASCII.
constexpr std::array<char32_t, 32> low_glyphs = {
    0x2400, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t glyph_7f = 0x2302;
// Indexed by byte - 0x80, so byte 0xE1 is entry 97, U+00DF.
constexpr std::array<char32_t, 128> high_glyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

}  // namespace

char32_t cp437_to_unicode(std::uint8_t byte) {
  if (byte < 0x20) return low_glyphs[byte];
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return glyph_7f;
  return high_glyphs[byte - 0x80];
}

std::optional<std::uint8_t> unicode_to_cp437(char32_t c) {
  // ASCII and control characters return here as their own bytes, so the searches below only matter
  // from U+0080 up.
  if (c < 0x80) return static_cast<std::uint8_t>(c);
  // These look-alikes are in neither table and would otherwise end as nullopt. They do not
  // round-trip: U+03B2 gives 0xE1, which reads back as U+00DF.
  switch (c) {
    case 0x03B2:  // Greek small beta
      return 0xE1;
    case 0x03BC:  // Greek small mu
      return 0xE6;
    case 0x2126:  // ohm sign
      return 0xEA;
    default:
      break;
  }
  for (std::size_t i = 0; i < low_glyphs.size(); ++i) {
    if (low_glyphs[i] == c) return static_cast<std::uint8_t>(i);
  }
  if (c == glyph_7f) return 0x7F;
  for (std::size_t i = 0; i < high_glyphs.size(); ++i) {
    if (high_glyphs[i] == c) return static_cast<std::uint8_t>(0x80 + i);
  }
  return std::nullopt;
}

// The lead byte carries the length mark and the top bits, and each following byte six more. U+2588
// becomes E2 96 88. Shifts bind tighter than & and |, so c >> 6 & 0x3F masks the shifted value.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

Cp437Text decode_utf8_text(std::string_view utf8, const std::string& name) {
  Cp437Text text;
  // One kind of character without a byte, with every place where it occurs.
  struct Unmappable {
    char32_t c;
    std::string utf8;
    std::vector<Cp437Text::Place> places;
  };
  std::vector<Unmappable> unmappable;
  std::size_t unmappable_count = 0;
  int line = 1, column = 1;
  std::size_t i = 0;
  // The mark is skipped without moving the column, so the first character is still at 1:1.
  if (utf8.starts_with("\xEF\xBB\xBF")) i = 3;
  // Captures by reference, so the message gives the line and column reached at the time of the
  // call.
  const auto fail = [&](const std::string& what) {
    throw std::runtime_error(name + ":" + std::to_string(line) + ":" + std::to_string(column) +
                             ": " + what);
  };
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    if (lead == '\n' || lead == '\r') {
      ++i;
      // CR LF counts as one line break; taking the LF separately would number the next line one
      // too high.
      if (lead == '\r' && i < utf8.size() && utf8[i] == '\n') ++i;
      ++line;
      column = 1;
      continue;
    }
    // Bytes 0x80..0xC1 and 0xF5..0xFF keep length 0: continuation bytes, leads of overlong
    // two-byte forms, and leads of values beyond U+10FFFF.
    std::size_t length = 0;  // 0: not a lead byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4;
    }
    // Must come before the loop below, which reads up to utf8[i + length - 1].
    if (length == 0 || i + length > utf8.size()) fail("malformed UTF-8");
    // The mask drops the length mark: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C3
    // A9, 0xC3 leaves 3, and 3 << 6 | 0x29 is U+00E9.
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) fail("malformed UTF-8");
      c = c << 6 | (next & 0x3F);
    }
    const std::optional<std::uint8_t> byte = unicode_to_cp437(c);
    if (!byte) {
      // Kinds stay in order of first appearance, so the front one holds the earliest place for the
      // message.
      auto known = std::find_if(unmappable.begin(), unmappable.end(),
                                [&](const Unmappable& u) { return u.c == c; });
      if (known == unmappable.end()) {
        unmappable.push_back({c, std::string(utf8.substr(i, length)), {}});
        // push_back may have moved the elements, so the iterator is taken afresh.
        known = unmappable.end() - 1;
      }
      known->places.push_back({line, column});
      ++unmappable_count;
    }
    // The '?' only keeps bytes and places in step; the caller does not get it, since an unmappable
    // character ends in a throw below.
    text.bytes.push_back(byte.value_or('?'));
    text.places.push_back({line, column});
    i += length;
    ++column;
  }
  if (unmappable.empty()) return text;
  // Every character that has no byte, each once with its first places, so that one build
  // shows the whole list.
  const auto described = [](const Unmappable& u) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(u.c));
    return "'" + u.utf8 + "' (" + code + ")";
  };
  const Cp437Text::Place first = unmappable.front().places.front();
  const std::string at =
      name + ":" + std::to_string(first.line) + ":" + std::to_string(first.column) + ": ";
  // This counts occurrences, not kinds: one character found twice takes the longer message.
  if (unmappable_count == 1) {
    throw std::runtime_error(at + described(unmappable.front()) +
                             " has no character in code page 437");
  }
  constexpr std::size_t places_shown = 3;
  std::string list;
  for (const Unmappable& u : unmappable) {
    list += (list.empty() ? "" : "; ") + described(u) + " at";
    for (std::size_t p = 0; p < u.places.size() && p < places_shown; ++p) {
      list += (p == 0 ? " " : ", ") + std::to_string(u.places[p].line) + ":" +
              std::to_string(u.places[p].column);
    }
    // With five places, three are listed, followed by "and 2 more".
    if (u.places.size() > places_shown) {
      list += " and " + std::to_string(u.places.size() - places_shown) + " more";
    }
  }
  throw std::runtime_error(at + std::to_string(unmappable_count) + " characters (" +
                           std::to_string(unmappable.size()) +
                           (unmappable.size() == 1 ? " kind" : " kinds") +
                           ") have no character in code page 437: " + list);
}

// Unlike the UTF-8 decoder, this keeps line breaks as bytes. An LF has the last place on its own
// line: "a", LF, "b" are at 1:1, 1:2 and 2:1.
Cp437Text raw_cp437_text(std::string_view bytes) {
  Cp437Text text;
  int line = 1, column = 1;
  for (const char c : bytes) {
    text.bytes.push_back(static_cast<std::uint8_t>(c));
    text.places.push_back({line, column});
    if (c == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return text;
}

std::string encode_utf8_text(const std::vector<std::uint8_t>& bytes, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  bool in_brackets = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    // Lines break before a space (an editor that trims trailing blanks keeps leading ones)
    // or after the "]" of a command, and never inside a command unless a line grows too long.
    if (column >= width && b == ' ' && !in_brackets) {
      out += '\n';
      column = 0;
    }
    // Control bytes come out as glyphs, 0x0A as U+25D9, so the only line feeds in the result are
    // the breaks added here. The column counts characters, not UTF-8 bytes.
    out += utf8_of(cp437_to_unicode(b));
    ++column;
    if (b == '[') in_brackets = true;
    if (b == ']') in_brackets = false;
    // The second test applies even inside brackets: with the default width of 76, a line ends at
    // 152 characters at the latest.
    if ((column >= width && b == ']') || column >= 2 * width) {
      out += '\n';
      column = 0;
    }
  }
  // Ends an unfinished last line without doubling a break just written; empty input gives an empty
  // string.
  if (column != 0) out += '\n';
  return out;
}

}  // namespace marquee
