#include "authoring/font_file.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "kit/cp437.hpp"
#include "media/png_file.hpp"

namespace marquee {
namespace {

constexpr int glyph_count = 256;
constexpr int max_slot_height = 16;  // 256 glyphs of 16 rows fill a slot of 4096 bytes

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

// PSF 1: 4-byte header, then 256 (or 512) glyphs of `charsize` bytes, 8 pixels wide.
SlotFont parse_psf1(std::span<const std::uint8_t> b, const std::string& name) {
  if (b.size() < 4) throw FontFileError(name + ": truncated PSF header");
  const int height = b[3];
  check_height(height, name);
  const std::size_t bytes = static_cast<std::size_t>(glyph_count * height);
  if (b.size() < 4 + bytes) throw FontFileError(name + ": PSF file shorter than its 256 glyphs");
  SlotFont font{height,
                std::vector<std::uint8_t>(b.begin() + 4, b.begin() + 4 + static_cast<long>(bytes))};
  return font;
}

// PSF 2: 32-byte header with the glyph count, size, height and width.
SlotFont parse_psf2(std::span<const std::uint8_t> b, const std::string& name) {
  if (b.size() < 32) throw FontFileError(name + ": truncated PSF 2 header");
  const std::uint32_t header = le32(b, 8), length = le32(b, 16), charsize = le32(b, 20);
  const std::uint32_t height = le32(b, 24), width = le32(b, 28);
  if (width > 8) {
    throw FontFileError(name + ": glyphs " + std::to_string(width) +
                        " pixels wide; the show's glyphs are 8 pixels wide");
  }
  check_height(static_cast<long>(height), name);
  if (charsize != height)
    throw FontFileError(name + ": PSF 2 glyph size does not match its height");
  const std::size_t glyphs = std::min<std::uint32_t>(length, glyph_count);
  if (header > b.size() || (b.size() - header) / charsize < glyphs) {
    throw FontFileError(name + ": PSF 2 file shorter than its glyphs");
  }
  SlotFont font{static_cast<int>(height),
                std::vector<std::uint8_t>(static_cast<std::size_t>(glyph_count) * height, 0)};
  std::copy_n(b.begin() + header, glyphs * charsize, font.glyphs.begin());
  return font;
}

// BDF: glyphs placed in the font's bounding box by their own boxes; encodings are code page
// 437 codes, or Unicode when the font says CHARSET_REGISTRY "ISO10646".
SlotFont parse_bdf(std::span<const std::uint8_t> b, const std::string& name) {
  std::istringstream in(std::string(b.begin(), b.end()));
  std::string line;
  int line_number = 0;
  const auto fail = [&](const std::string& what) {
    throw FontFileError(name + ":" + std::to_string(line_number) + ": " + what);
  };
  int font_w = 0, font_h = 0, font_x = 0, font_y = 0;
  bool unicode = false, have_box = false;
  SlotFont font;
  int encoding = -1, box_w = 0, box_h = 0, box_x = 0, box_y = 0, row = -1;
  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (row >= 0) {
      if (keyword == "ENDCHAR") {
        row = -1;
        continue;
      }
      if (row >= box_h) fail("more bitmap rows than the glyph's BBX says");
      if (keyword.size() < 2 || !std::isxdigit(static_cast<unsigned char>(keyword[0])) ||
          !std::isxdigit(static_cast<unsigned char>(keyword[1]))) {
        fail("bad bitmap row '" + keyword + "'");
      }
      const unsigned long bits = std::stoul(keyword.substr(0, 2), nullptr, 16);
      const int cell_row = (font_h + font_y) - (box_y + box_h) + row;
      const int shift = box_x - font_x;
      ++row;
      if (encoding < 0 || bits == 0) continue;
      if (cell_row < 0 || cell_row >= font_h || shift < 0 || shift + box_w > 8) {
        fail("glyph " + std::to_string(encoding) + " reaches outside the font's bounding box");
      }
      font.glyphs[static_cast<std::size_t>(encoding * font_h + cell_row)] |=
          static_cast<std::uint8_t>(bits >> shift);
      continue;
    }
    // Boxes are a few pixels; bounding the numbers keeps the placement arithmetic small.
    const auto sane = [](std::initializer_list<int> values) {
      return std::ranges::all_of(values, [](int v) { return v > -1000 && v < 1000; });
    };
    if (keyword == "FONTBOUNDINGBOX") {
      if (!(words >> font_w >> font_h >> font_x >> font_y) ||
          !sane({font_w, font_h, font_x, font_y}))
        fail("bad FONTBOUNDINGBOX");
      if (font_w > 8) {
        fail("glyphs " + std::to_string(font_w) + " pixels wide; the show's glyphs are 8 wide");
      }
      check_height(font_h, name);
      font.height = font_h;
      font.glyphs.assign(static_cast<std::size_t>(glyph_count * font_h), 0);
      have_box = true;
    } else if (keyword == "CHARSET_REGISTRY") {
      unicode = line.find("ISO10646") != std::string::npos;
    } else if (keyword == "ENCODING") {
      long code = -1;
      words >> code;
      encoding = -1;
      if (unicode && code >= 0) {
        // Unicode fonts: the control range holds no glyphs, so its codes are not taken for
        // the code page's picture characters at 0x01..0x1F.
        if (const auto byte = unicode_to_cp437(static_cast<char32_t>(code));
            byte && (code >= 0x20 || code == 0))
          encoding = *byte;
      } else if (code >= 0 && code < glyph_count) {
        encoding = static_cast<int>(code);
      }
    } else if (keyword == "BBX") {
      if (!(words >> box_w >> box_h >> box_x >> box_y) || !sane({box_w, box_h, box_x, box_y}))
        fail("bad BBX");
    } else if (keyword == "BITMAP") {
      if (!have_box) fail("BITMAP before FONTBOUNDINGBOX");
      row = 0;
    }
  }
  if (!have_box) throw FontFileError(name + ": BDF font without FONTBOUNDINGBOX");
  return font;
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

SlotFont parse_font(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (bytes.size() >= 2 && bytes[0] == 0x36 && bytes[1] == 0x04) return parse_psf1(bytes, name);
  if (bytes.size() >= 4 && bytes[0] == 0x72 && bytes[1] == 0xB5 && bytes[2] == 0x4A &&
      bytes[3] == 0x86)
    return parse_psf2(bytes, name);
  const std::string_view start(reinterpret_cast<const char*>(bytes.data()),
                               std::min<std::size_t>(bytes.size(), 9));
  if (start == "STARTFONT") return parse_bdf(bytes, name);
  throw FontFileError(name + ": not a font: PSF 1, PSF 2, BDF or a PNG grid (.png) expected");
}

SlotFont read_font_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FontFileError(name + ": cannot be opened");
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  if (extension == ".png") return parse_png_grid(path);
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
