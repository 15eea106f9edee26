// The file formats of a show folder: code page 437 text, the DAC's colours in PNG palettes,
// font files and tune files.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "authoring/font_file.hpp"
#include "authoring/picture_file.hpp"
#include "authoring/tune_file.hpp"
#include "kit/cp437.hpp"
#include "formats/png_file.hpp"
#include "support/errors.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

// Goes through all 64 six-bit values and all 256 eight-bit ones, so no rounding case is left to
// chance.
TEST(DacColours, EverySixBitValueSurvivesAnEightBitPalette) {
  for (int v = 0; v < 64; ++v) {
    const auto eight = dac_to_8bit(static_cast<std::uint8_t>(v));
    EXPECT_EQ(dac_from_8bit(eight), v) << "6-bit " << v << " written as " << int{eight};
  }
  EXPECT_EQ(dac_to_8bit(63), 255);
  // Any other 8-bit value reads as a 6-bit value whose own 8-bit value lies nearest to it.
  const auto off = [](int x, int v) {
    // The distance between the 8-bit value x and the 8-bit form of the 6-bit value v.
    return std::abs(dac_to_8bit(static_cast<std::uint8_t>(v)) - x);
  };
  for (int x = 0; x < 256; ++x) {
    // Two 8-bit values are never more than 255 apart, so this start cannot hide a smaller
    // distance.
    int nearest = 255;
    for (int v = 0; v < 64; ++v) nearest = std::min(nearest, off(x, v));
    // Distances are compared, not the 6-bit values themselves: where two neighbours lie equally
    // near, either is accepted.
    EXPECT_EQ(off(x, dac_from_8bit(static_cast<std::uint8_t>(x))), nearest) << "8-bit " << x;
  }
}

TEST(Cp437, EveryByteHasItsOwnCharacterAndComesBackFromIt) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t c = cp437_to_unicode(byte);
    // Coming back to the same byte also proves the characters distinct: if two bytes shared one,
    // it could lead back to only one of them.
    EXPECT_EQ(unicode_to_cp437(c), byte) << "byte " << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, static_cast<char32_t>(b));
    }
    // Three of each byte make 768 in a row, enough to need several lines. The bytes 0x0A and 0x0D
    // are among them and have to return as characters of the text, not as line breaks.
    for (int repeat = 0; repeat < 3; ++repeat) all.push_back(byte);
  }
  EXPECT_EQ(cp437_to_unicode(0x01), U'\u263A');  // a face, not a control character
  EXPECT_EQ(cp437_to_unicode(0xDB), U'\u2588');
  // Written as lines and read back, the text is the same bytes, line breaks and all.
  const std::string file = encode_utf8_text(all);
  // Without this the round trip could pass on a text that was never broken into lines.
  EXPECT_GT(std::count(file.begin(), file.end(), '\n'), 3);
  EXPECT_EQ(decode_utf8_text(file, "t").bytes, all);
}

TEST(Cp437, LineBreaksAreNotPartOfTheText) {
  // The text opens with a byte order mark, which must vanish, and then uses CR LF, LF and a lone
  // CR, each of which ends one line. The literal is split after the mark because A and B are hex
  // digits and would be read as part of the \xBF escape.
  const Cp437Text text = decode_utf8_text(
      "\xEF\xBB\xBF"
      "AB\r\nC\nD\rE\tF\u00e9",
      "t");
  EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), "ABCDE\tF\x82");
  // There is one place for each byte of the result, so places[i] tells where bytes[i] stood in the
  // file. The 8 bytes are A to E, the tab, F and 0x82.
  ASSERT_EQ(text.places.size(), 8u);
  EXPECT_EQ(text.places[2].line, 2);  // C
  EXPECT_EQ(text.places[2].column, 1);
  EXPECT_EQ(text.places[7].line, 4);  // é, column 4 in characters, not bytes
  EXPECT_EQ(text.places[7].column, 4);
}

TEST(Cp437, EncodedLinesBreakOutsideCommandsAndBeforeSpaces) {
  const std::string words = "aaaa bbbb [Tf 1]cccc dddd";
  // The width of 6 is not a hard limit: the first line runs to 9 characters, because the space
  // after "aaaa" comes at 4, too early, and the next space is the first break allowed past 6. That
  // space opens the next line, so it stays in the text, and the command, which has a space of its
  // own, is kept whole.
  const std::string lines =
      encode_utf8_text(std::vector<std::uint8_t>(words.begin(), words.end()), 6);
  EXPECT_EQ(lines, "aaaa bbbb\n [Tf 1]\ncccc dddd\n");
}

TEST(Cp437, UnmappableAndMalformedCharactersNameTheirLineAndColumn) {
  // Columns count characters from 1. In the first case two spaces, "10" and a space come before
  // the euro sign, which puts it at 2:6. A sequence that breaks off, as after 0xC3, is told at its
  // first byte. In the last case the euro sign stands at 1:1, 1:4, 2:3 and 2:6, so the fourth
  // place becomes "and 1 more"; with the one other character that makes 5 characters of 2 kinds.
  const struct {
    std::string text, message;
  } cases[] = {
      {"price:\n  10 \xE2\x82\xAC", "text.txt:2:6: '\xE2\x82\xAC' (U+20AC) has no character"},
      {"ab\xFF", "text.txt:1:3: malformed UTF-8"},
      {"ab\xC3", "text.txt:1:3: malformed UTF-8"},
      {"\xF0\x9F\x98\x80", "text.txt:1:1: '\xF0\x9F\x98\x80' (U+1F600)"},
      // Every character without a byte is told, each once with its first three places.
      {"\xE2\x82\xAC"
       "1 \xE2\x82\xAC"
       "2\n\xC5\x91 \xE2\x82\xAC"
       "3 \xE2\x82\xAC"
       "4",
       "text.txt:1:1: 5 characters (2 kinds) have no character in code page 437: "
       "'\xE2\x82\xAC' (U+20AC) at 1:1, 1:4, 2:3 and 1 more; '\xC5\x91' (U+0151) at 2:1"},
  };
  for (const auto& c : cases) {
    try {
      decode_utf8_text(c.text, "text.txt");
      // Reached only if nothing was thrown; without it a text that is wrongly accepted would pass
      // the test.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---- pictures ---------------------------------------------------------------------------------

// A 320 x 200 indexed PNG with a palette of `entries` colours, every pixel index `index`.
std::vector<std::uint8_t> small_palette_png(int entries, std::uint8_t index) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng hands its output to this callback in pieces, and each is appended to `out`, which is
  // passed along as the I/O pointer. `out` therefore has to stay in place until the last piece is
  // written.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, 320, 200, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // All entries have the same colour, so files from this function differ only in the palette's
  // size and the index used.
  std::vector<png_color> colours(static_cast<std::size_t>(entries), png_color{10, 20, 30});
  png_set_PLTE(png, info, colours.data(), entries);
  // Turns off libpng's own check of indices against the palette, which could otherwise object to
  // the very file the test needs, one with an index past the last entry.
  png_set_check_for_invalid_index(png, 0);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(320, index);
  for (int y = 0; y < 200; ++y) png_write_row(png, row.data());
  // Ending the file sends the remaining data through the callback, so it has to come before the
  // structs are destroyed and `out` is returned.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PictureFiles, BrokenPngsAreToldWithWhereTheFaultIs) {
  testing::TempFolder folder("picture-faults");
  const std::vector<std::uint8_t> good = small_palette_png(16, 3);
  folder.write("good.png", good);
  // The undamaged file has to read first; then the errors below can only come from the damage done
  // to it.
  EXPECT_EQ(read_picture_png(folder / "good.png").indices[100], 3);
  // With 16 entries the highest index is 15. Every pixel has 17, so the first one, (0, 0), is the
  // one reported.
  folder.write("past.png", small_palette_png(16, 17));
  // Cut inside the image data, and inside the header.
  std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
  folder.write("cut.png", cut);
  // The 20 bytes are the 8-byte signature, the 8 bytes of the first chunk's length and type, and
  // only 4 of the 13 bytes of IHDR data.
  folder.write("head.png", std::vector<std::uint8_t>(good.begin(), good.begin() + 20));
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"past.png", "past.png: pixel (0, 0) has colour index 17, but the palette has 16 entries"},
      {"cut.png", "cut.png: the PNG is cut off after "},
      {"head.png", "head.png: the PNG is cut off in its header"},
  };
  for (const auto& c : cases) {
    testing::expect_error<PictureFileError>([&] { read_picture_png(folder / c.file); }, c.message);
  }
}

// ---- fonts ------------------------------------------------------------------------------------

// A font whose glyph c has row r = c + 7 r (every row different, most glyphs different).
SlotFont sample_font(int height) {
  // Glyph c starts at byte c * height, one byte for each row of 8 pixels. The values wrap at 256:
  // glyph 250 has 250 in row 0 and 1 in row 1.
  SlotFont font{height, std::vector<std::uint8_t>(static_cast<std::size_t>(256 * height))};
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < height; ++r)
      font.glyphs[static_cast<std::size_t>(c * height + r)] = static_cast<std::uint8_t>(c + 7 * r);
  return font;
}

// The header is 4 bytes long. Byte 2, the mode, stays 0, which stands for 256 glyphs and no
// character table; byte 3 is the height, so a font of more than 255 rows cannot be written this
// way.
std::vector<std::uint8_t> psf1_of(const SlotFont& font) {
  std::vector<std::uint8_t> bytes(4 + font.glyphs.size());
  bytes[0] = 0x36;
  bytes[1] = 0x04;
  bytes[3] = static_cast<std::uint8_t>(font.height);
  std::ranges::copy(font.glyphs, bytes.begin() + 4);
  return bytes;
}

// With `unicode` set, each glyph is filed under the code point of its code page 437 character and
// the properties announce ISO10646; otherwise the encoding is simply the byte. A reader has to
// arrive at the same slots from both.
std::string bdf_of(const SlotFont& font, bool unicode) {
  std::string bdf = "STARTFONT 2.1\nFONT test\nSIZE 16 75 75\nFONTBOUNDINGBOX 8 " +
                    std::to_string(font.height) + " 0 -2\n";
  if (unicode)
    bdf +=
        "STARTPROPERTIES 2\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\n";
  bdf += "CHARS 256\n";
  for (int c = 0; c < 256; ++c) {
    const char32_t code = unicode ? cp437_to_unicode(static_cast<std::uint8_t>(c)) : c;
    // Each glyph has the same box as the font, -2 offset included, so it fills its cell exactly
    // and no row is shifted.
    bdf += "STARTCHAR g" + std::to_string(c) + "\nENCODING " + std::to_string(code) + "\nBBX 8 " +
           std::to_string(font.height) + " 0 -2\nBITMAP\n";
    for (int r = 0; r < font.height; ++r) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X",
                    font.glyphs[static_cast<std::size_t>(c * font.height + r)]);
      bdf += std::string(hex) + "\n";
    }
    bdf += "ENDCHAR\n";
  }
  return bdf + "ENDFONT\n";
}

// One font is written in four forms, and each has to read back to the same bytes. The formats are
// thereby checked against the source font and against one another.
TEST(FontFiles, PsfBdfAndPngGridGiveTheSameGlyphs) {
  testing::TempFolder folder("fonts");
  const SlotFont font = sample_font(14);
  folder.write("one.psf", psf1_of(font));
  folder.write("two.psf", encode_psf2(font));
  folder.write("codes.bdf", bdf_of(font, false));
  // 16 columns of 8 pixels by 16 rows of 14: 128 x 224 pixels, with 3 bytes each, black to start
  // with.
  RgbImage grid{128, 16 * 14, std::vector<std::uint8_t>(128 * 16 * 14 * 3, 0)};
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 14; ++r)
      for (int x = 0; x < 8; ++x)
        if (font.glyphs[static_cast<std::size_t>(c * 14 + r)] & (0x80 >> x)) {
          // The byte offset of pixel x in row r of glyph c; the bit 0x80 is the leftmost pixel.
          // Glyph 65 sits in column 1, row 4 of the grid, so its top left pixel is (8, 56) and its
          // offset (56 * 128 + 8) * 3 = 21528.
          const std::size_t at = (static_cast<std::size_t>((c / 16) * 14 + r) * 128 +
                                  static_cast<std::size_t>((c % 16) * 8 + x)) *
                                 3;
          // Light grey rather than full white, so the reader has to take a pixel as set without
          // its being 255.
          grid.rgb[at] = grid.rgb[at + 1] = grid.rgb[at + 2] = 230;
        }
  write_png(folder / "grid.png", grid);
  for (const char* name : {"one.psf", "two.psf", "codes.bdf", "grid.png"}) {
    const SlotFont read = read_font_file(folder / name);
    EXPECT_EQ(read.height, 14) << name;
    EXPECT_EQ(read.glyphs, font.glyphs) << name;
  }
}

TEST(FontFiles, BdfPlacesSmallGlyphsInTheFontBoxAndMapsUnicode) {
  const std::string bdf =
      "STARTFONT 2.1\nFONTBOUNDINGBOX 8 10 0 -2\nCHARSET_REGISTRY \"ISO10646\"\n"
      // A 3-row glyph two pixels from the left, its bottom row on the baseline.
      "STARTCHAR A\nENCODING 65\nBBX 4 3 2 0\nBITMAP\nF0\n90\nF0\nENDCHAR\n"
      // The smiling face is character 1 of the code page.
      "STARTCHAR face\nENCODING 9786\nBBX 8 1 0 7\nBITMAP\n81\nENDCHAR\n"
      // A control character holds no glyph in Unicode and lands nowhere.
      "STARTCHAR ctl\nENCODING 2\nBBX 8 1 0 0\nBITMAP\nFF\nENDCHAR\nENDFONT\n";
  const SlotFont font = parse_font(std::vector<std::uint8_t>(bdf.begin(), bdf.end()), "u.bdf");
  ASSERT_EQ(font.height, 10);
  // Ascent 8: the glyph's top row (1 above the baseline + 2) lies at cell row 8 - 3 = 5.
  const std::vector<std::uint8_t> a(font.glyphs.begin() + 650, font.glyphs.begin() + 660);
  // The glyph starts two pixels from the left, so its rows move right by two bits: 0xF0 becomes
  // 0x3C and 0x90 becomes 0x24. Glyph 65 lies at bytes 650 to 659, 10 rows to a glyph.
  EXPECT_EQ(a, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x3C, 0x24, 0x3C, 0, 0}));
  // The one row of the face lies 7 above the baseline, its top edge at 8, which is the ascent:
  // cell row 0.
  EXPECT_EQ(font.glyphs[10 * 1 + 0], 0x81);
  // Bytes 20 to 29 are slot 2. The glyph encoded as 2 would land there if its code were taken for
  // a code page byte instead of a Unicode character.
  EXPECT_TRUE(std::all_of(font.glyphs.begin() + 20, font.glyphs.begin() + 30,
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(FontFiles, FontsTheSlotsCannotHoldAreRefusedWithTheReason) {
  SlotFont wide = sample_font(8);
  std::vector<std::uint8_t> psf2 = encode_psf2(wide);
  // Byte 28 is the low byte of the width in a PSF 2 header, so only the stated width changes; the
  // glyph data stays as it was.
  psf2[28] = 9;  // 9 pixels wide
  const std::string bdf_tall = "STARTFONT 2.1\nFONTBOUNDINGBOX 8 20 0 0\nENDFONT\n";
  // Wide glyphs are refused where text needs them: printable ASCII always.
  const std::string bdf_wide =
      "STARTFONT 2.1\nFONTBOUNDINGBOX 12 16 0 0\nSTARTCHAR A\nENCODING 65\nBBX 12 1 0 0\n"
      "BITMAP\n0010\nENDCHAR\nENDFONT\n";
  // Every glyph of printable ASCII that does not fit is named, grouped by what is wrong.
  std::string bdf_many = "STARTFONT 2.1\nFONTBOUNDINGBOX 12 16 0 0\n";
  for (const char c : std::string("ABC")) {
    bdf_many += std::string("STARTCHAR ") + c + "\nENCODING " + std::to_string(int{c}) +
                "\nBBX 12 1 0 0\nBITMAP\n0010\nENDCHAR\n";
  }
  // D is 8 pixels wide and so has no fault of width, but its row lies 20 above the baseline in a
  // box of only 16 rows. It has to form a second group in the message.
  bdf_many += "STARTCHAR D\nENCODING 68\nBBX 8 1 0 20\nBITMAP\n80\nENDCHAR\nENDFONT\n";
  const std::string text = "hello";
  // A whole file would be 4 + 256 * 8 = 2052 bytes; the case below keeps the first 100.
  const std::vector<std::uint8_t> psf1 = psf1_of(wide);
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {psf2, "9 pixels wide"},
      {{bdf_tall.begin(), bdf_tall.end()}, "glyphs of 20 rows"},
      {{bdf_wide.begin(), bdf_wide.end()},
       "f: line 3: glyph 'A' is 12 pixels wide; the show's glyphs are 8 wide (needed for 'A')"},
      {{bdf_many.begin(), bdf_many.end()},
       "f: 4 glyphs that text needs do not fit: 'A' (line 3), 'B' (line 9), 'C' (line 15) are 12 "
       "pixels wide; 'D' (line 21) reaches outside the font's bounding box; the show's glyphs "
       "are 8 wide"},
      {std::vector<std::uint8_t>(psf1.begin(), psf1.begin() + 100), "shorter"},
      {{text.begin(), text.end()}, "not a font"},
  };
  for (const auto& c : cases) {
    try {
      parse_font(c.bytes, "f");
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const FontFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A PSF 2 file of `glyphs`, glyph i showing the characters table[i] (UTF-8), or without a
// table when `table` is empty.
std::vector<std::uint8_t> psf2_of(const std::vector<std::vector<std::uint8_t>>& glyphs,
                                  const std::vector<std::string>& table) {
  // The first glyph sets the height for the whole file, so `glyphs` must not be empty and all its
  // glyphs need the same number of rows.
  const auto height = static_cast<std::uint8_t>(glyphs[0].size());
  // These 16 bytes are the first half of the 32-byte header: signature, version, header size and
  // flags. Flag 1 says that a character table follows the glyphs.
  std::vector<std::uint8_t> bytes = {0x72,
                                     0xB5,
                                     0x4A,
                                     0x86,
                                     0,
                                     0,
                                     0,
                                     0,
                                     32,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(table.empty() ? 0 : 1),
                                     0,
                                     0,
                                     0};
  // Appends a 32-bit number with its lowest byte first, as PSF 2 stores them. The four calls
  // below, in this order, add the glyph count, the bytes per glyph, the height and the width, and
  // complete the header.
  const auto put32 = [&](std::size_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  put32(glyphs.size());
  put32(height);
  // Bytes per glyph and height are the same number because a row of 8 pixels takes one byte.
  put32(height);
  put32(8);
  for (const auto& g : glyphs) bytes.insert(bytes.end(), g.begin(), g.end());
  for (const std::string& chars : table) {
    bytes.insert(bytes.end(), chars.begin(), chars.end());
    // 0xFF closes the entry of one glyph. It never occurs in UTF-8, so it cannot be mistaken for
    // part of a character.
    bytes.push_back(0xFF);
  }
  return bytes;
}

// A glyph without pixels is no glyph for a character that has some: lacking, and drawn with a
// replacement that has pixels where there is one, else told as blank. NUL, space and no-break
// space are rightly blank.
TEST(FontFiles, ABlankGlyphForACharacterWithPixelsIsLacking) {
  const auto rows = [](std::uint8_t v) { return std::vector<std::uint8_t>(4, v); };
  // In the first case B's glyph and the one for U+FFFD are both empty, so B takes the rows of '?',
  // 3, and does not count as blank. In the second there is nothing left to take, and B's rows stay
  // 0.
  const struct {
    const char* what;
    std::vector<std::uint8_t> psf;
    int glyph_of_b;  // the first row of B's glyph in the slot
    bool blank;
  } cases[] = {
      {"a table that maps B to an empty glyph, a blank U+FFFD, then '?'",
       psf2_of({rows(7), rows(0), rows(0), rows(3), rows(0)}, {"A", "B", "\xEF\xBF\xBD", "?", " "}),
       3, false},
      {"no replacement with pixels",
       psf2_of({rows(7), rows(0), rows(0)}, {"A", "B", "\xEF\xBF\xBD"}), 0, true},
      {"glyphs in code page order, B blank",
       [&] {
         // Without a table a glyph's index is its code page byte. The '?' glyph has pixels here,
         // yet B is expected to stay blank: no replacement is taken in a font of this kind.
         std::vector<std::vector<std::uint8_t>> glyphs(256, rows(9));
         glyphs['B'] = rows(0);
         glyphs[' '] = rows(0);
         glyphs[0] = rows(0);
         return psf2_of(glyphs, {});
       }(),
       0, true},
  };
  for (const auto& c : cases) {
    const SlotFont font = parse_font(c.psf, "t.psf");
    EXPECT_EQ(font.glyphs[4 * 'B'], c.glyph_of_b) << c.what;
    // B is lacking in every case, replaced or not; only `blank` tells whether something is drawn
    // for it.
    EXPECT_TRUE(font.lacking['B']) << c.what;
    EXPECT_EQ(font.blank['B'], c.blank) << c.what;
    EXPECT_FALSE(font.lacking['A']) << c.what;
    // The second case's table has no space at all, and even then the space is not reported as
    // blank.
    EXPECT_FALSE(font.blank[' ']) << c.what;
    EXPECT_FALSE(font.blank[0]) << c.what;
  }
}

// Glyphs are placed by the characters the font says they show; what it lacks takes its
// replacement glyph (U+FFFD, else '?'), and a sequence of combining characters names no glyph.
TEST(FontFiles, FontsWithACharacterTablePlaceEachGlyphByItsCharacter) {
  const auto rows = [](std::uint8_t v) { return std::vector<std::uint8_t>(4, v); };
  // In the last entry 0xFE starts a sequence. Its glyph therefore shows plain e, while the e with
  // a combining acute after the mark is no character of its own. The literals are split because e
  // is a hex digit and would extend the escape before it.
  const std::vector<std::uint8_t> psf =
      psf2_of({rows(1), rows(2), rows(3), rows(4), rows(5), rows(6)},
              {"A", "\xE2\x96\x93", "\xEF\xBF\xBD", "?", "\xC3\x9F",
               "e\xFE"
               "e\xCC\x81"});
  const SlotFont font = parse_font(psf, "t.psf");
  const auto glyph = [&](int c) { return font.glyphs[static_cast<std::size_t>(4 * c)]; };
  EXPECT_EQ(glyph('A'), 1);
  EXPECT_EQ(glyph(0xB2), 2);  // dark shade
  EXPECT_EQ(glyph(0xE1), 5);  // sharp s
  EXPECT_EQ(glyph('e'), 6);
  EXPECT_EQ(glyph(0x82), 3) << "e with acute is only a sequence: replacement glyph";
  EXPECT_TRUE(font.lacking[0x82]);
  EXPECT_FALSE(font.lacking['A']);
  // The five that are found are A, the dark shade, '?', sharp s and e. U+FFFD is in the table too,
  // but code page 437 has no such character, so it fills no slot.
  EXPECT_EQ(font.lacking.count(), 256u - 5u);
  // Without U+FFFD the fallback is '?'; without a table, glyphs are in code page 437 order.
  const SlotFont no_replacement = parse_font(psf2_of({rows(1), rows(4)}, {"A", "?"}), "t.psf");
  EXPECT_EQ(no_replacement.glyphs[4 * 'B'], 4);
  // A table-less font may hold more than the 256 glyphs of a slot: the surplus is dropped with a
  // warning, and nothing counts as lacking.
  const SlotFont plain = parse_font(psf2_of(std::vector(300, rows(9)), {}), "t.psf");
  EXPECT_TRUE(plain.lacking.none());
  ASSERT_EQ(plain.warnings.size(), 1u);
  EXPECT_NE(plain.warnings[0].find("300 glyphs and no Unicode table: the first 256"),
            std::string::npos);
  // A BDF in KOI8-R reaches code page 437 through iconv; an unknown set is taken as 437 codes.
  const std::string koi8 =
      "STARTFONT 2.1\nFONTBOUNDINGBOX 8 1 0 0\nSTARTPROPERTIES 2\nCHARSET_REGISTRY \"KOI8\"\n"
      "CHARSET_ENCODING \"R\"\nENDPROPERTIES\nCHARS 1\nSTARTCHAR box\nENCODING 128\nBBX 8 1 0 0\n"
      "BITMAP\nAA\nENDCHAR\nENDFONT\n";
  const SlotFont box = parse_font(std::vector<std::uint8_t>(koi8.begin(), koi8.end()), "t.bdf");
  EXPECT_EQ(box.glyphs[0xC4], 0xAA);  // KOI8-R 0x80 is U+2500, code page 437's 0xC4
  std::string odd = koi8;
  // The six characters replaced are KOI8 and its two quotes. The encoding "R" stays, so the
  // warning names the set 'DEC-R'.
  odd.replace(odd.find("\"KOI8\""), 6, "\"DEC\"");
  const SlotFont dec = parse_font(std::vector<std::uint8_t>(odd.begin(), odd.end()), "t.bdf");
  // The code 128 is now used directly as byte 0x80 instead of being converted to 0xC4.
  EXPECT_EQ(dec.glyphs[0x80], 0xAA);
  ASSERT_EQ(dec.warnings.size(), 1u);
  EXPECT_NE(dec.warnings[0].find("character set 'DEC-R' is not known"), std::string::npos);
}

TEST(FontFiles, BrokenTablesAndGzipDataAreRefusedWithTheReason) {
  std::vector<std::uint8_t> cut_table = psf2_of({std::vector<std::uint8_t>(4, 1)}, {"A"});
  // Removes the closing 0xFF, so the table runs out while the entry of glyph 0 is still open.
  cut_table.pop_back();
  const std::vector<std::uint8_t> gzip_cut = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0x73};
  // "hello\n", gzipped.
  const std::vector<std::uint8_t> gzip_text = {0x1F, 0x8B, 8,    0,    0,    0,    0,    0,    0,
                                               3,    0xCB, 0x48, 0xCD, 0xC9, 0xC9, 0xE7, 0x02, 0,
                                               0x20, 0x30, 0x3A, 0x36, 6,    0,    0,    0};
  const std::vector<std::uint8_t> gzip_junk = {0x1F, 0x8B, 8, 0,    0,    0,    0,
                                               0,    0,    3, 0xFF, 0xFF, 0xFF, 0xFF};
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {cut_table, "t: the Unicode table is cut off at glyph 0"},
      {gzip_cut, "t: gzip-compressed, but the gzip data is cut off"},
      {gzip_junk, "t: gzip-compressed, but corrupt gzip data"},
      {gzip_text, "t: gzip-compressed, but what it holds is not a font"},
  };
  for (const auto& c : cases) {
    testing::expect_error<FontFileError>([&] { parse_font(c.bytes, "t"); }, c.message);
  }
}

TEST(FontFiles, AGridOfTheWrongSizeIsRefusedBeforeItIsRead) {
  testing::TempFolder folder("font-grid-size");
  // 128 pixels is the right width and 272 divides evenly into 16 rows of cells, so the height of
  // the cells, 17, is all that is wrong.
  write_png(folder / "grid.png",
            RgbImage{128, 16 * 17, std::vector<std::uint8_t>(128 * 16 * 17 * 3), 1, 1});
  try {
    read_font_file(folder / "grid.png");
    ADD_FAILURE() << "a grid of 17-row cells was taken";
  } catch (const FontFileError& e) {
    EXPECT_NE(std::string(e.what()).find("128 x 272 pixels; a font grid is 128 pixels wide"),
              std::string::npos)
        << e.what();
  }
}

// ---- tunes ------------------------------------------------------------------------------------

TEST(TuneFiles, NotesAreStoredAsTheSongAreaHasThem) {
  const Tune tune = parse_tune_toml(R"(notes = [
  { octave = 3, note = "A", ticks = 10 },
  { octave = 4, note = "Db", articulation = 2, duration = 100 },
  { note = "rest", ticks = 2 },
  { octave = 1, note = "rest", code = 14, articulation = 5, ticks = 1 },
  { octave = 0, note = "c", ticks = 0 },
])",
                                    "tune.toml");
  ASSERT_EQ(tune.notes.size(), 5u);
  // The high four bits of the pitch are the note's code, C being 1 and A 10, and the low four the
  // articulation: Db with articulation 2 is 0x22. A tick is 48 units of duration, so 10 ticks give
  // 480, while `duration` is taken as it is. A rest without octave or code gets 0 for both.
  const SongNote expected[] = {
      {3, 0xA0, 480}, {4, 0x22, 100}, {0, 0x00, 96}, {1, 0xE5, 48}, {0, 0x10, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tune.notes[i].octave, expected[i].octave) << i;
    EXPECT_EQ(tune.notes[i].pitch, expected[i].pitch) << i;
    EXPECT_EQ(tune.notes[i].duration, expected[i].duration) << i;
  }
  EXPECT_EQ(tune.lines[0], 2);
  EXPECT_EQ(tune.lines[4], 6);

  // The way back has to keep what ticks cannot express, such as the duration 100, which is no
  // multiple of 48, and the rest's code 14 with its articulation.
  const Tune again = parse_tune_toml(write_tune_toml(tune.notes), "again");
  ASSERT_EQ(again.notes.size(), tune.notes.size());
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(again.notes[i].octave, tune.notes[i].octave) << i;
    EXPECT_EQ(again.notes[i].pitch, tune.notes[i].pitch) << i;
    EXPECT_EQ(again.notes[i].duration, tune.notes[i].duration) << i;
  }
}

TEST(TuneFiles, BadNotesAreNamedWithTheirLine) {
  // The limit of 1365 ticks comes to 1365 * 48 = 65520; one tick more would pass 65535. For the
  // missing comma only the file and line are compared, not the wording of the syntax error. An
  // unknown key is refused both inside a note and at the top level.
  const struct {
    std::string text, message;
  } cases[] = {
      {"notes = [\n {octave = 3, note = \"H\", ticks = 1}]",
       "tune.toml:2:2: note 0: 'H' is no note name"},
      {"notes = [{octave = 3, note = \"A\"}]", "give its length as ticks or as duration"},
      {"notes = [{note = \"A\", ticks = 3}]", "a note needs its octave"},
      {"notes = [{octave = 3, note = \"A\", ticks = 2000}]",
       "ticks must be a whole number from 0 to 1365"},
      // A float, and one beyond every integer type: refused, not converted.
      {"notes = [{octave = 3, note = \"A\", ticks = 666666666666666666666666666666666661.1}]",
       "ticks must be a whole number from 0 to 1365"},
      {"notes = [{octave = 3, note = \"A\", ticks = 2, tempo = 4}]", "unknown key 'tempo'"},
      {"notes = [{note = \"rest\", code = 5, ticks = 2}]", "a rest's code is 0, 13, 14 or 15"},
      {"notes = [\n\n{octave = 3, note = \"A\" ticks = 2}]", "tune.toml:3:"},
      {"tempo = 120", "unknown key 'tempo'"},
  };
  for (const auto& c : cases) {
    try {
      parse_tune_toml(c.text, "tune.toml");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const TuneFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  try {
    // The test creates no song.wav, so the ending has to be judged before the file is opened;
    // otherwise the error would be about a missing file.
    load_tune("song.wav");
    ADD_FAILURE() << "a format without a loader was taken";
  } catch (const TuneFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no tune format for '.wav'"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace marquee
