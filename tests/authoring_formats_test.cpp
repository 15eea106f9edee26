// The file formats of a show folder: code page 437 text, the DAC's colours in PNG palettes,
// font files and tune files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/cp437.hpp"
#include "authoring/font_file.hpp"
#include "authoring/picture_file.hpp"
#include "authoring/tune_file.hpp"
#include "media/png_file.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

TEST(DacColours, EverySixBitValueSurvivesAnEightBitPalette) {
  for (int v = 0; v < 64; ++v) {
    const auto eight = dac_to_8bit(static_cast<std::uint8_t>(v));
    EXPECT_EQ(dac_from_8bit(eight), v) << "6-bit " << v << " written as " << int{eight};
  }
  EXPECT_EQ(dac_to_8bit(63), 255);
  // Any other 8-bit value reads as a 6-bit value whose own 8-bit value lies nearest to it.
  const auto off = [](int x, int v) {
    return std::abs(dac_to_8bit(static_cast<std::uint8_t>(v)) - x);
  };
  for (int x = 0; x < 256; ++x) {
    int nearest = 255;
    for (int v = 0; v < 64; ++v) nearest = std::min(nearest, off(x, v));
    EXPECT_EQ(off(x, dac_from_8bit(static_cast<std::uint8_t>(x))), nearest) << "8-bit " << x;
  }
}

TEST(Cp437, EveryByteHasItsOwnCharacterAndComesBackFromIt) {
  std::vector<std::uint8_t> all;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const char32_t c = cp437_to_unicode(byte);
    EXPECT_EQ(unicode_to_cp437(c), byte) << "byte " << b;
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(c, static_cast<char32_t>(b));
    }
    for (int repeat = 0; repeat < 3; ++repeat) all.push_back(byte);
  }
  EXPECT_EQ(cp437_to_unicode(0x01), U'\u263A');  // a face, not a control character
  EXPECT_EQ(cp437_to_unicode(0xDB), U'\u2588');
  // Written as lines and read back, the text is the same bytes, line breaks and all.
  const std::string file = encode_utf8_text(all);
  EXPECT_GT(std::count(file.begin(), file.end(), '\n'), 3);
  EXPECT_EQ(decode_utf8_text(file, "t").bytes, all);
}

TEST(Cp437, LineBreaksAreNotPartOfTheText) {
  const Cp437Text text = decode_utf8_text(
      "\xEF\xBB\xBF"
      "AB\r\nC\nD\rE\tF\u00e9",
      "t");
  EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), "ABCDE\tF\x82");
  ASSERT_EQ(text.places.size(), 8u);
  EXPECT_EQ(text.places[2].line, 2);  // C
  EXPECT_EQ(text.places[2].column, 1);
  EXPECT_EQ(text.places[7].line, 4);  // é, column 4 in characters, not bytes
  EXPECT_EQ(text.places[7].column, 4);
}

TEST(Cp437, EncodedLinesBreakOutsideCommandsAndBeforeSpaces) {
  const std::string words = "aaaa bbbb [Tf 1]cccc dddd";
  const std::string lines =
      encode_utf8_text(std::vector<std::uint8_t>(words.begin(), words.end()), 6);
  EXPECT_EQ(lines, "aaaa bbbb\n [Tf 1]\ncccc dddd\n");
}

TEST(Cp437, UnmappableAndMalformedCharactersNameTheirLineAndColumn) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"price:\n  10 \xE2\x82\xAC", "text.txt:2:6: '\xE2\x82\xAC' (U+20AC) has no character"},
      {"ab\xFF", "text.txt:1:3: malformed UTF-8"},
      {"ab\xC3", "text.txt:1:3: malformed UTF-8"},
      {"\xF0\x9F\x98\x80", "text.txt:1:1: '\xF0\x9F\x98\x80' (U+1F600)"},
  };
  for (const auto& c : cases) {
    try {
      decode_utf8_text(c.text, "text.txt");
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// ---- fonts ------------------------------------------------------------------------------------

// A font whose glyph c has row r = c + 7 r (every row different, most glyphs different).
SlotFont sample_font(int height) {
  SlotFont font{height, std::vector<std::uint8_t>(static_cast<std::size_t>(256 * height))};
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < height; ++r)
      font.glyphs[static_cast<std::size_t>(c * height + r)] = static_cast<std::uint8_t>(c + 7 * r);
  return font;
}

std::vector<std::uint8_t> psf1_of(const SlotFont& font) {
  std::vector<std::uint8_t> bytes(4 + font.glyphs.size());
  bytes[0] = 0x36;
  bytes[1] = 0x04;
  bytes[3] = static_cast<std::uint8_t>(font.height);
  std::ranges::copy(font.glyphs, bytes.begin() + 4);
  return bytes;
}

std::string bdf_of(const SlotFont& font, bool unicode) {
  std::string bdf = "STARTFONT 2.1\nFONT test\nSIZE 16 75 75\nFONTBOUNDINGBOX 8 " +
                    std::to_string(font.height) + " 0 -2\n";
  if (unicode)
    bdf +=
        "STARTPROPERTIES 2\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\n";
  bdf += "CHARS 256\n";
  for (int c = 0; c < 256; ++c) {
    const char32_t code = unicode ? cp437_to_unicode(static_cast<std::uint8_t>(c)) : c;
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

TEST(FontFiles, PsfBdfAndPngGridGiveTheSameGlyphs) {
  testing::TempFolder folder("fonts");
  const SlotFont font = sample_font(14);
  folder.write("one.psf", psf1_of(font));
  folder.write("two.psf", encode_psf2(font));
  folder.write("codes.bdf", bdf_of(font, false));
  RgbImage grid{128, 16 * 14, std::vector<std::uint8_t>(128 * 16 * 14 * 3, 0)};
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < 14; ++r)
      for (int x = 0; x < 8; ++x)
        if (font.glyphs[static_cast<std::size_t>(c * 14 + r)] & (0x80 >> x)) {
          const std::size_t at = (static_cast<std::size_t>((c / 16) * 14 + r) * 128 +
                                  static_cast<std::size_t>((c % 16) * 8 + x)) *
                                 3;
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
  EXPECT_EQ(a, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x3C, 0x24, 0x3C, 0, 0}));
  EXPECT_EQ(font.glyphs[10 * 1 + 0], 0x81);
  EXPECT_TRUE(std::all_of(font.glyphs.begin() + 20, font.glyphs.begin() + 30,
                          [](std::uint8_t b) { return b == 0; }));
}

TEST(FontFiles, FontsTheSlotsCannotHoldAreRefusedWithTheReason) {
  SlotFont wide = sample_font(8);
  std::vector<std::uint8_t> psf2 = encode_psf2(wide);
  psf2[28] = 9;  // 9 pixels wide
  const std::string bdf_tall = "STARTFONT 2.1\nFONTBOUNDINGBOX 8 20 0 0\nENDFONT\n";
  const std::string bdf_wide = "STARTFONT 2.1\nFONTBOUNDINGBOX 12 16 0 0\nENDFONT\n";
  const std::string text = "hello";
  const std::vector<std::uint8_t> psf1 = psf1_of(wide);
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {psf2, "9 pixels wide"},
      {{bdf_tall.begin(), bdf_tall.end()}, "glyphs of 20 rows"},
      {{bdf_wide.begin(), bdf_wide.end()}, "12 pixels wide"},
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

TEST(FontFiles, AGridOfTheWrongSizeIsRefusedBeforeItIsRead) {
  testing::TempFolder folder("font-grid-size");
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
  const SongNote expected[] = {
      {3, 0xA0, 480}, {4, 0x22, 100}, {0, 0x00, 96}, {1, 0xE5, 48}, {0, 0x10, 0}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tune.notes[i].octave, expected[i].octave) << i;
    EXPECT_EQ(tune.notes[i].pitch, expected[i].pitch) << i;
    EXPECT_EQ(tune.notes[i].duration, expected[i].duration) << i;
  }
  EXPECT_EQ(tune.lines[0], 2);
  EXPECT_EQ(tune.lines[4], 6);

  const Tune again = parse_tune_toml(write_tune_toml(tune.notes), "again");
  ASSERT_EQ(again.notes.size(), tune.notes.size());
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(again.notes[i].octave, tune.notes[i].octave) << i;
    EXPECT_EQ(again.notes[i].pitch, tune.notes[i].pitch) << i;
    EXPECT_EQ(again.notes[i].duration, tune.notes[i].duration) << i;
  }
}

TEST(TuneFiles, BadNotesAreNamedWithTheirLine) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"notes = [\n {octave = 3, note = \"H\", ticks = 1}]",
       "tune.toml:2:2: note 0: 'H' is no note name"},
      {"notes = [{octave = 3, note = \"A\"}]", "give its length as ticks or as duration"},
      {"notes = [{note = \"A\", ticks = 3}]", "a note needs its octave"},
      {"notes = [{octave = 3, note = \"A\", ticks = 2000}]",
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
    load_tune("song.wav");
    ADD_FAILURE() << "a format without a loader was taken";
  } catch (const TuneFileError& e) {
    EXPECT_NE(std::string(e.what()).find("no tune format for '.wav'"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace marquee
