#include "authoring/font_file.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

#include "kit/cp437.hpp"
#include "formats/gzip_data.hpp"
#include "formats/png_file.hpp"

namespace marquee {
namespace {

constexpr int glyph_count = 256;
constexpr int max_slot_height = 16;  // 256 glyphs of 16 rows fill a slot of 4096 bytes
// Far beyond any console font (unifont's BDF is some 10 MB); small enough to unpack whole.
constexpr std::size_t max_unpacked_font_bytes = 64u << 20;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void check_height(long height, const std::string& name) {
  if (height < 1 || height > max_slot_height) {
    throw FontFileError(name + ": glyphs of " + std::to_string(height) +
                        " rows; a font slot holds glyphs of 1 to 16 rows");
  }
}

// The glyphs of a font file and the characters they show, before they are put in code page
// 437 order.
struct CharacterGlyphs {
  int height = 0;
  std::vector<std::uint8_t> bitmaps;  // glyph i at i x height
  // Why a glyph cannot be drawn in an 8-pixel cell, if it cannot; only a glyph that is chosen
  // for a slot makes that an error.
  std::vector<std::string> faults;
  std::unordered_map<char32_t, std::size_t> glyph_of;  // the first glyph for each character
  // Taken in code page 437 order (no table says otherwise): each glyph stays where it is, as
  // the slot font of an extracted show must to build back the same.
  bool in_code_page_order = false;

  std::size_t add_glyph() {
    bitmaps.resize(bitmaps.size() + static_cast<std::size_t>(height), 0);
    faults.emplace_back();
    return faults.size() - 1;
  }
  void map(char32_t c, std::size_t glyph) { glyph_of.try_emplace(c, glyph); }
  std::uint8_t* rows(std::size_t glyph) {
    return bitmaps.data() + glyph * static_cast<std::size_t>(height);
  }
};

// Characters that stand in for a code page 437 character when a font lacks its own: the
// code page's look-alikes (as the text reader takes them) and the plain forms of a few.
std::vector<char32_t> stand_ins(std::uint8_t byte) {
  switch (byte) {
    case 0x00:
      return {0x0000};
    case 0xE1:
      return {0x03B2};  // sharp s: Greek beta
    case 0xE4:
      return {0x2211};  // Sigma: n-ary sum
    case 0xE6:
      return {0x03BC};  // micro sign: Greek mu
    case 0xEA:
      return {0x2126};  // Omega: ohm sign
    case 0xEE:
      return {0x2208};  // epsilon: element of
    case 0xF9:
      return {0x00B7};  // bullet operator: middle dot
    case 0xFA:
      return {0x2219};
    case 0xFF:
      return {0x0020};  // no-break space: space
    default:
      return {};
  }
}

// Faults of BDF glyphs ("line 20: glyph 'A' is 9 pixels wide; the show's glyphs are 8 wide")
// grouped by what is wrong: "14 glyphs that text needs do not fit: 'A' (line 20), 'B' (line
// 31) ... are 9 pixels wide; the show's glyphs are 8 wide".
std::string unfit_glyphs(const std::vector<std::string>& faults) {
  constexpr std::string_view cell = "; the show's glyphs are 8 wide";
  std::vector<std::pair<std::string, std::string>> groups;  // what is wrong, which glyphs
  bool too_wide = false;
  for (const std::string& fault : faults) {
    const std::size_t glyph = fault.find("glyph '");
    const std::size_t after = fault.find("' ", glyph == std::string::npos ? 0 : glyph + 7);
    if (glyph == std::string::npos || after == std::string::npos) {
      groups.emplace_back(fault, "");
      continue;
    }
    std::string wrong = fault.substr(after + 2);
    if (wrong.ends_with(cell)) {
      wrong.resize(wrong.size() - cell.size());
      too_wide = true;
    }
    const std::string which = fault.substr(glyph + 6, after + 1 - (glyph + 6)) + " (" +
                              fault.substr(0, fault.find(':')) + ")";
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == wrong; });
    if (group == groups.end()) {
      groups.emplace_back(wrong, which);
    } else {
      group->second += ", " + which;
    }
  }
  std::string text = std::to_string(faults.size()) + " glyphs that text needs do not fit: ";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    std::string wrong = groups[g].first;
    const bool several = groups[g].second.find(", ") != std::string::npos;
    if (several && wrong.starts_with("is ")) wrong = "are " + wrong.substr(3);
    if (several && wrong.starts_with("reaches ")) wrong = "reach " + wrong.substr(8);
    text += (g == 0 ? "" : "; ") + groups[g].second + " " + wrong;
  }
  return text + (too_wide ? std::string(cell) : std::string());
}

// The characters of code page 437 that a blank glyph shows rightly: NUL, space and no-break
// space.
bool shows_blank(std::uint8_t byte) {
  return byte == 0x00 || byte == 0x20 || byte == 0xFF;
}

// The slot font: each code page 437 character's glyph, found through the characters the
// glyphs show.
SlotFont place_by_character(CharacterGlyphs& font, const std::string& name) {
  SlotFont slot;
  slot.height = font.height;
  slot.glyphs.assign(static_cast<std::size_t>(glyph_count * font.height), 0);
  const auto find = [&](char32_t c) -> std::optional<std::size_t> {
    const auto found = font.glyph_of.find(c);
    if (found == font.glyph_of.end()) return std::nullopt;
    return found->second;
  };
  // A glyph of no pixels for a character that has some is no glyph for it: an empty box that
  // a font's table gives letters, or a blank U+FFFD.
  const auto usable = [&](std::optional<std::size_t> glyph) {
    return glyph && font.faults[*glyph].empty() &&
           std::any_of(font.rows(*glyph), font.rows(*glyph) + font.height,
                       [](std::uint8_t row) { return row != 0; });
  };
  std::optional<std::size_t> fallback = find(0xFFFD);
  if (!usable(fallback)) fallback = find(U'?');
  if (!usable(fallback)) fallback.reset();
  // Text needs every printable ASCII glyph: all of those that cannot be drawn are told at once.
  std::vector<std::string> unfit;
  for (int b = 0x20; b < 0x7F; ++b) {
    const std::optional<std::size_t> glyph = find(static_cast<char32_t>(b));
    if (glyph && !font.faults[*glyph].empty()) {
      unfit.push_back(font.faults[*glyph]);
      if (unfit.size() == 1)
        unfit.back() += " (needed for '" + std::string(1, static_cast<char>(b)) + "')";
    }
  }
  if (unfit.size() == 1) throw FontFileError(name + ": " + unfit.front());
  if (!unfit.empty()) unfit.front().resize(unfit.front().find(" (needed for '"));
  if (!unfit.empty()) throw FontFileError(name + ": " + unfit_glyphs(unfit));
  for (int b = 0; b < glyph_count; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    std::optional<std::size_t> glyph = find(cp437_to_unicode(byte));
    for (const char32_t c : stand_ins(byte)) {
      if (!glyph) glyph = find(c);
    }
    if (glyph && !font.faults[*glyph].empty()) {
      // Beyond printable ASCII, a glyph that does not fit is lacking, which matters only when
      // the text uses it (unifont's wide glyphs).
      slot.too_wide.set(static_cast<std::size_t>(b));
      glyph.reset();
    }
    if (glyph && !font.in_code_page_order && !shows_blank(byte) && !usable(glyph)) glyph.reset();
    if (!glyph) {
      slot.lacking.set(static_cast<std::size_t>(b));
      glyph = fallback;
    }
    if (glyph) {
      std::copy_n(font.rows(*glyph), font.height,
                  slot.glyphs.begin() + static_cast<long>(b * font.height));
    }
  }
  return slot;
}

// Glyphs in code page 437 order: glyph i shows byte i's character.
void map_in_code_page_order(CharacterGlyphs& font, std::size_t count) {
  font.in_code_page_order = true;
  for (std::size_t i = 0; i < count && i < glyph_count; ++i) {
    font.map(cp437_to_unicode(static_cast<std::uint8_t>(i)), i);
  }
}

// Control characters name no glyph in a font's character table (U+0000 aside, which some
// fonts give their blank or box); their bytes' glyphs are the code page's pictures.
bool maps_a_glyph(char32_t c) {
  return c == 0 || (c >= 0x20 && c != 0x7F && c <= 0x10FFFF);
}

// One UTF-8 character from `b` at `at`, or nothing for a malformed one (`at` moves past it).
std::optional<char32_t> next_utf8(std::span<const std::uint8_t> b, std::size_t& at,
                                  std::size_t end) {
  const std::uint8_t lead = b[at++];
  const int more = lead < 0x80         ? 0
                   : (lead >> 5) == 6  ? 1
                   : (lead >> 4) == 14 ? 2
                   : (lead >> 3) == 30 ? 3
                                       : -1;
  if (more < 0) return std::nullopt;
  char32_t c = more == 0 ? lead : lead & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if (at >= end || (b[at] & 0xC0) != 0x80) return std::nullopt;
    c = c << 6 | (b[at++] & 0x3F);
  }
  return c;
}

// PSF 1: 4-byte header (magic, mode, height), 256 or 512 glyphs of `height` bytes, 8 pixels
// wide; with mode bit 1 or 2, a Unicode table follows: for each glyph its characters as 16-bit
// values up to FFFF, sequences of combining characters after FFFE.
SlotFont parse_psf1(std::span<const std::uint8_t> b, const std::string& name) {
  if (b.size() < 4) throw FontFileError(name + ": truncated PSF header");
  const int mode = b[2];
  const int height = b[3];
  check_height(height, name);
  const std::size_t count = (mode & 0x01) ? 512 : 256;
  const std::size_t bytes = count * static_cast<std::size_t>(height);
  if (b.size() < 4 + bytes) {
    throw FontFileError(name + ": PSF file shorter than its " + std::to_string(count) + " glyphs");
  }
  CharacterGlyphs font;
  font.height = height;
  for (std::size_t i = 0; i < count; ++i) font.add_glyph();
  std::copy_n(b.begin() + 4, bytes, font.bitmaps.begin());
  SlotFont slot;
  if ((mode & 0x06) == 0) {
    map_in_code_page_order(font, count);
    slot = place_by_character(font, name);
    if (count > glyph_count) {
      slot.warnings.push_back(name +
                              ": 512 glyphs and no Unicode table: the first 256 are "
                              "taken, in code page 437 order");
    }
    return slot;
  }
  std::size_t at = 4 + bytes;
  for (std::size_t glyph = 0; glyph < count; ++glyph) {
    bool in_sequence = false;
    for (;;) {
      if (b.size() - at < 2) {
        throw FontFileError(name + ": the Unicode table is cut off at glyph " +
                            std::to_string(glyph));
      }
      const char32_t value = static_cast<char32_t>(b[at] | b[at + 1] << 8);
      at += 2;
      if (value == 0xFFFF) break;
      if (value == 0xFFFE) in_sequence = true;
      if (!in_sequence && maps_a_glyph(value)) font.map(value, glyph);
    }
  }
  return place_by_character(font, name);
}

// PSF 2: 32-byte header with the glyph count, size, height and width; with flag bit 0, a
// Unicode table follows: for each glyph its characters in UTF-8 up to a byte FF, sequences of
// combining characters after FE.
SlotFont parse_psf2(std::span<const std::uint8_t> b, const std::string& name) {
  if (b.size() < 32) throw FontFileError(name + ": truncated PSF 2 header");
  const std::uint32_t header = le32(b, 8), flags = le32(b, 12), length = le32(b, 16);
  const std::uint32_t charsize = le32(b, 20), height = le32(b, 24), width = le32(b, 28);
  if (width > 8) {
    throw FontFileError(name + ": glyphs " + std::to_string(width) +
                        " pixels wide; the show's glyphs are 8 pixels wide");
  }
  check_height(static_cast<long>(height), name);
  if (charsize != height)
    throw FontFileError(name + ": PSF 2 glyph size does not match its height");
  if (length == 0) throw FontFileError(name + ": PSF 2 file without glyphs");
  if (header > b.size() || (b.size() - header) / charsize < length) {
    throw FontFileError(name + ": PSF 2 file shorter than its " + std::to_string(length) +
                        " glyphs");
  }
  CharacterGlyphs font;
  font.height = static_cast<int>(height);
  font.bitmaps.assign(b.begin() + header, b.begin() + header + std::size_t{length} * charsize);
  font.faults.assign(length, std::string());
  if ((flags & 0x01) == 0) {
    map_in_code_page_order(font, length);
    SlotFont slot = place_by_character(font, name);
    if (length > glyph_count) {
      slot.warnings.push_back(name + ": " + std::to_string(length) +
                              " glyphs and no Unicode table: the first 256 are taken, in code "
                              "page 437 order");
    }
    return slot;
  }
  std::size_t at = header + std::size_t{length} * charsize;
  for (std::size_t glyph = 0; glyph < length; ++glyph) {
    bool in_sequence = false;
    for (;;) {
      if (at >= b.size()) {
        throw FontFileError(name + ": the Unicode table is cut off at glyph " +
                            std::to_string(glyph));
      }
      if (b[at] == 0xFF) {
        ++at;
        break;
      }
      if (b[at] == 0xFE) {
        ++at;
        in_sequence = true;
        continue;
      }
      const std::optional<char32_t> c = next_utf8(b, at, b.size());
      if (!c) {
        throw FontFileError(name + ": malformed UTF-8 in the Unicode table at glyph " +
                            std::to_string(glyph));
      }
      if (!in_sequence && maps_a_glyph(*c)) font.map(*c, glyph);
    }
  }
  return place_by_character(font, name);
}

// The characters of the 256 codes of a single-byte character set that iconv knows
// ("ISO8859-2", "KOI8-R"), 0 where a code has none; nothing when iconv does not know it.
std::optional<std::array<char32_t, 256>> single_byte_charset(const std::string& charset) {
  iconv_t convert = iconv_open("UTF-32LE", charset.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::array<char32_t, 256> table{};
  for (int code = 0; code < 256; ++code) {
    char in = static_cast<char>(code);
    unsigned char out[8] = {};
    char* in_at = &in;
    char* out_at = reinterpret_cast<char*>(out);
    std::size_t in_left = 1, out_left = sizeof out;
    if (iconv(convert, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
        out_left == sizeof out - 4) {
      table[static_cast<std::size_t>(code)] =
          static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16) | static_cast<char32_t>(out[3])
                                                                           << 24;
    }
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(convert);
  return table;
}

int hex_value(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

std::string unquoted(std::string text) {
  const std::size_t first = text.find_first_not_of(" \t\"");
  const std::size_t last = text.find_last_not_of(" \t\"");
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// BDF: glyphs placed in the font's bounding box by their own boxes. CHARSET_REGISTRY and
// CHARSET_ENCODING say what the encodings are: Unicode (ISO10646), ISO 8859 or another
// single-byte set that iconv knows, or (without them, or for IBM 437) code page 437 codes.
SlotFont parse_bdf(std::span<const std::uint8_t> b, const std::string& name) {
  std::istringstream in(std::string(b.begin(), b.end()));
  std::string line;
  int line_number = 0;
  const auto fail = [&](const std::string& what) {
    throw FontFileError(name + ":" + std::to_string(line_number) + ": " + what);
  };
  // Boxes are a few pixels; bounding the numbers keeps the placement arithmetic small.
  const auto sane = [](std::initializer_list<int> values) {
    return std::ranges::all_of(values, [](int v) { return v > -1000 && v < 1000; });
  };
  int font_w = 0, font_h = 0, font_x = 0, font_y = 0;
  bool have_box = false, ended = false;
  std::string registry, encoding_name;
  long declared_chars = -1;
  CharacterGlyphs font;
  struct Placed {
    long code;
    std::size_t glyph;
  };
  std::vector<Placed> placed;
  // The glyph being read.
  bool in_char = false;
  int char_line = 0;
  std::string char_name;
  long code = -1;
  int box_w = 0, box_h = 0, box_x = 0, box_y = 0, row = -1;
  std::size_t glyph = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (row >= 0 && keyword != "ENDCHAR") {
      if (row >= box_h) fail("more bitmap rows than the glyph's BBX says");
      if (keyword.empty() || !std::ranges::all_of(keyword, [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
          })) {
        fail("bad bitmap row '" + keyword + "'");
      }
      const int cell_row = (font_h + font_y) - (box_y + box_h) + row;
      const int shift = box_x - font_x;
      ++row;
      std::string& fault = font.faults[glyph];
      const int digits = std::min<int>(static_cast<int>(keyword.size()), (box_w + 3) / 4);
      for (int d = 0; d < digits; ++d) {
        const int nibble = hex_value(keyword[static_cast<std::size_t>(d)]);
        for (int bit = 0; bit < 4; ++bit) {
          const int column = 4 * d + bit;
          if (column >= box_w || (nibble & (8 >> bit)) == 0) continue;
          const int x = shift + column;
          if (x < 0 || x >= 8) {
            if (fault.empty()) {
              fault = "line " + std::to_string(char_line) + ": glyph '" + char_name + "' is " +
                      std::to_string(box_w) + " pixels wide; the show's glyphs are 8 wide";
            }
          } else if (cell_row < 0 || cell_row >= font_h) {
            if (fault.empty()) {
              fault = "line " + std::to_string(char_line) + ": glyph '" + char_name +
                      "' reaches outside the font's bounding box";
            }
          } else {
            font.rows(glyph)[cell_row] |= static_cast<std::uint8_t>(0x80 >> x);
          }
        }
      }
      continue;
    }
    if (keyword == "FONTBOUNDINGBOX") {
      if (have_box) fail("a second FONTBOUNDINGBOX");
      if (!(words >> font_w >> font_h >> font_x >> font_y) ||
          !sane({font_w, font_h, font_x, font_y}))
        fail("bad FONTBOUNDINGBOX");
      check_height(font_h, name);
      font.height = font_h;
      have_box = true;
    } else if (keyword == "CHARSET_REGISTRY") {
      registry = upper(unquoted(line.substr(keyword.size())));
    } else if (keyword == "CHARSET_ENCODING") {
      encoding_name = upper(unquoted(line.substr(keyword.size())));
    } else if (keyword == "CHARS") {
      if (!(words >> declared_chars) || declared_chars < 0) fail("bad CHARS");
    } else if (keyword == "STARTCHAR") {
      if (in_char) {
        fail("STARTCHAR inside glyph '" + char_name + "' (line " + std::to_string(char_line) +
             "), which has no ENDCHAR");
      }
      if (!have_box) fail("STARTCHAR before FONTBOUNDINGBOX");
      in_char = true;
      char_line = line_number;
      char_name = unquoted(line.substr(keyword.size()));
      code = -1;
      box_w = font_w, box_h = font_h, box_x = font_x, box_y = font_y;
    } else if (keyword == "ENCODING") {
      if (!in_char) fail("ENCODING outside a glyph");
      if (!(words >> code)) fail("bad ENCODING");
    } else if (keyword == "BBX") {
      if (!in_char) fail("BBX outside a glyph");
      if (!(words >> box_w >> box_h >> box_x >> box_y) || !sane({box_w, box_h, box_x, box_y}) ||
          box_w < 0 || box_h < 0)
        fail("bad BBX");
    } else if (keyword == "BITMAP") {
      if (!in_char) fail("BITMAP outside a glyph");
      row = 0;
      glyph = font.add_glyph();
    } else if (keyword == "ENDCHAR") {
      if (!in_char) fail("ENDCHAR without STARTCHAR");
      if (row < 0) fail("glyph '" + char_name + "' has no BITMAP");
      if (row < box_h) {
        fail("glyph '" + char_name + "' has " + std::to_string(row) +
             " bitmap rows; its BBX says " + std::to_string(box_h));
      }
      placed.push_back({code, glyph});
      in_char = false;
      row = -1;
    } else if (keyword == "ENDFONT") {
      if (in_char) {
        fail("ENDFONT inside glyph '" + char_name + "' (line " + std::to_string(char_line) +
             "), which has no ENDCHAR");
      }
      ended = true;
      break;
    }
  }
  if (!have_box) throw FontFileError(name + ": BDF font without FONTBOUNDINGBOX");
  if (in_char) {
    fail("the file ends inside glyph '" + char_name + "' (line " + std::to_string(char_line) +
         "): it is cut off");
  }
  if (!ended) fail("the file ends without ENDFONT: it is cut off");
  if (declared_chars >= 0 && static_cast<std::size_t>(declared_chars) != placed.size()) {
    fail("CHARS says " + std::to_string(declared_chars) + " glyphs, but the file has " +
         std::to_string(placed.size()));
  }

  // What the encodings are.
  SlotFont slot;
  const std::string charset = registry + (encoding_name.empty() ? "" : "-" + encoding_name);
  std::optional<std::array<char32_t, 256>> table;
  bool unicode = registry == "ISO10646" || charset == "ISO8859-1";
  bool code_page = registry.empty() || charset.find("437") != std::string::npos;
  if (!unicode && !code_page) {
    table = single_byte_charset(charset);
    if (!table) {
      code_page = true;
      slot.warnings.push_back(name + ": character set '" + charset +
                              "' is not known: its encodings are taken as code page 437 codes");
    }
  }
  for (const Placed& p : placed) {
    if (p.code < 0) continue;
    if (code_page) {
      if (p.code < glyph_count)
        font.map(cp437_to_unicode(static_cast<std::uint8_t>(p.code)), p.glyph);
    } else if (unicode) {
      if (maps_a_glyph(static_cast<char32_t>(p.code)))
        font.map(static_cast<char32_t>(p.code), p.glyph);
    } else if (p.code < 256) {
      const char32_t c = (*table)[static_cast<std::size_t>(p.code)];
      if (maps_a_glyph(c) && (c != 0 || p.code == 0)) font.map(c, p.glyph);
    }
  }
  SlotFont placed_font = place_by_character(font, name);
  placed_font.warnings = std::move(slot.warnings);
  return placed_font;
}

// A PNG of 16 x 16 cells of 8 pixels by the glyph height, glyph c in row c / 16, column
// c % 16; a pixel is lit when it is bright (luminance at least half).
SlotFont parse_png_grid(const std::filesystem::path& path) {
  const std::string name = path.string();
  // The size from the header first, so that a huge image is refused before it is decoded.
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  if (in.read(reinterpret_cast<char*>(header), sizeof header)) {
    const auto be32 = [&](int at) {
      return static_cast<std::uint32_t>(header[at]) << 24 |
             static_cast<std::uint32_t>(header[at + 1]) << 16 |
             static_cast<std::uint32_t>(header[at + 2]) << 8 | header[at + 3];
    };
    const std::uint32_t width = be32(16), height = be32(20);
    if (width != 128 || height % 16 != 0 || height == 0 || height > 16 * 16) {
      throw FontFileError(name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels; a font grid is 128 pixels wide (16 cells of 8) and 16 cells "
                          "of 1 to 16 rows high");
    }
  }
  RgbImage image;
  try {
    image = read_png(path);
  } catch (const ImageFileError& e) {
    throw FontFileError(e.what());
  }
  if (image.width != 128 || image.height % 16 != 0) {
    throw FontFileError(name + ": " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) +
                        " pixels; a font grid is 128 pixels wide (16 cells of 8) and 16 cells "
                        "high");
  }
  const int height = image.height / 16;
  check_height(height, name);
  SlotFont font{height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(glyph_count * height), 0)};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const auto* p =
          &image.rgb[(static_cast<std::size_t>(y) * 128 + static_cast<std::size_t>(x)) * 3];
      const int luminance = (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
      if (luminance < 128) continue;
      const int glyph = (y / height) * 16 + x / 8;
      font.glyphs[static_cast<std::size_t>(glyph * height + y % height)] |=
          static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return font;
}

}  // namespace

namespace {

SlotFont parse_unpacked_font(std::span<const std::uint8_t> bytes, const std::string& name,
                             bool gzipped) {
  if (bytes.size() >= 2 && bytes[0] == 0x36 && bytes[1] == 0x04) return parse_psf1(bytes, name);
  if (bytes.size() >= 4 && bytes[0] == 0x72 && bytes[1] == 0xB5 && bytes[2] == 0x4A &&
      bytes[3] == 0x86)
    return parse_psf2(bytes, name);
  const std::string_view start(reinterpret_cast<const char*>(bytes.data()),
                               std::min<std::size_t>(bytes.size(), 9));
  if (start == "STARTFONT") return parse_bdf(bytes, name);
  if (gzipped) {
    throw FontFileError(name +
                        ": gzip-compressed, but what it holds is not a font: PSF 1, PSF 2 "
                        "or BDF expected");
  }
  throw FontFileError(name +
                      ": not a font: PSF 1, PSF 2 (plain or gzipped), BDF or a PNG grid "
                      "(.png) expected");
}

}  // namespace

// Whatever placed the glyphs, a blank one for a character that has pixels draws nothing:
// lacking, and told apart from those drawn with a replacement.
SlotFont with_blanks_marked(SlotFont font) {
  for (int b = 0; b < glyph_count; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const auto rows = font.glyphs.begin() + static_cast<long>(b * font.height);
    if (shows_blank(byte) ||
        std::any_of(rows, rows + font.height, [](std::uint8_t r) { return r; }))
      continue;
    font.lacking.set(static_cast<std::size_t>(b));
    font.blank.set(static_cast<std::size_t>(b));
  }
  return font;
}

SlotFont parse_font(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (!is_gzip(bytes)) return with_blanks_marked(parse_unpacked_font(bytes, name, false));
  const Gunzipped unpacked = gunzip(bytes, max_unpacked_font_bytes);
  if (unpacked.fault) throw FontFileError(name + ": gzip-compressed, but " + *unpacked.fault);
  return with_blanks_marked(parse_unpacked_font(unpacked.bytes, name, true));
}

SlotFont read_font_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FontFileError(name + ": cannot be opened");
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  if (extension == ".png") return with_blanks_marked(parse_png_grid(path));
  std::error_code error;
  if (std::filesystem::file_size(path, error) > max_unpacked_font_bytes && !error) {
    throw FontFileError(name + ": too large for a font file");
  }
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  return parse_font(bytes, name);
}

std::vector<std::uint8_t> encode_psf2(const SlotFont& font) {
  std::vector<std::uint8_t> out;
  const auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  for (const int b : {0x72, 0xB5, 0x4A, 0x86}) out.push_back(static_cast<std::uint8_t>(b));
  const auto height = static_cast<std::uint32_t>(font.height);
  put32(0);   // version
  put32(32);  // header size
  put32(0);   // flags: no Unicode table
  put32(glyph_count);
  put32(height);  // bytes per glyph
  put32(height);
  put32(8);  // width
  out.insert(out.end(), font.glyphs.begin(), font.glyphs.end());
  return out;
}

}  // namespace marquee
