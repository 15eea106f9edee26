// Show folders: building a block from a folder, extracting a folder from a block, and the two
// together giving back the same block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "authoring/font_file.hpp"
#include "authoring/picture_file.hpp"
#include "authoring/quantise.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "formats/png_file.hpp"
#include "machine/rom_fonts.hpp"
#include "showfiles/builtin_show.hpp"
#include "support/command.hpp"
#include "support/errors.hpp"
#include "support/show_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

using testing::TempFolder;

void write_all(const ExtractedShow& extracted, const TempFolder& folder) {
  for (const ExtractedFile& file : extracted.files) folder.write(file.name, file.bytes);
}

// The first field in which two blocks differ, or "" when they are the same.
std::string first_difference(const ShowBlock& a, const ShowBlock& b) {
  for (const FieldInfo& field : show_fields) {
    if (!std::equal(a.image().begin() + static_cast<long>(field.offset),
                    a.image().begin() + static_cast<long>(field.offset + field.size),
                    b.image().begin() + static_cast<long>(field.offset))) {
      for (std::size_t i = 0; i < field.size; ++i) {
        if (a.image()[field.offset + i] != b.image()[field.offset + i]) {
          return std::string(field.name) + " byte " + std::to_string(i) + ": " +
                 std::to_string(a.image()[field.offset + i]) + " became " +
                 std::to_string(b.image()[field.offset + i]);
        }
      }
    }
  }
  return "";
}

ShowBlock round_trip(const ShowBlock& block, const std::string& name,
                     std::vector<std::string>* warnings = nullptr) {
  TempFolder folder("round-trip-" + name);
  const ExtractedShow extracted = extract_show_folder(block);
  if (warnings) *warnings = extracted.warnings;
  write_all(extracted, folder);
  return build_show_folder(folder.path()).block;
}

using testing::set_note;
using testing::set_note_count;
using testing::set_text;

TEST(ShowFolderRoundTrip, ExtractThenBuildGivesTheSameBlock) {
  const struct {
    const char* name;
    std::function<void(ShowBlock&)> make;
  } cases[] = {
      {"builtin", [](ShowBlock& b) { b = make_builtin_show(); }},
      {"reference", [](ShowBlock&) {}},
      {"odd-settings",
       [](ShowBlock& b) {
         b.opening_effect() = 200;
         b.entrance_effect() = 9;
         b.exit_effect() = 77;
         b.cycle_first()[15] = 250;
         b.cycle_last()[15] = 3;
         b.cycle_direction()[15] = 7;
         b.cycle_delay()[15] = 255;
         b.cycle_direction()[0] = 0;
         b.music_on() = 7;
         b.double_height() = 5;
         b.bounce_mode() = 9;
         b.scroll_step() = 6;
         b.band_y() = 300;
         b.window_left() = 400;
         b.window_right() = 65535;
         b.font_number() = 200;
         b.mask_colours()[0] = 0;
         b.mask_colours()[2] = 300;  // entry 1 keeps 277 between them
         b.reserved_61a0()[0] = 0;
         b.reserved_61a5() = 0xEE;
         b.font_heights()[1] = 0;
         b.font_bios_ids()[5] = 0x1206;
       }},
      {"gradients-and-maps",
       [](ShowBlock& b) {
         // Pattern 5 from a list that does not count up.
         for (int r = 0; r < 32; ++r)
           for (int c = 0; c < 8; ++c)
             b.colour_map()[static_cast<std::size_t>(r * 8 + c)] =
                 static_cast<std::uint8_t>(((r + 7 - c) * 37) % 251);
       }},
      {"gradient-start",
       [](ShowBlock& b) {
         for (int r = 0; r < 32; ++r)
           for (int c = 0; c < 8; ++c) {
             const int dr = r < 16 ? 15 - r : r - 16, dc = c < 4 ? 3 - c : c - 4;
             b.colour_map()[static_cast<std::size_t>(r * 8 + c)] =
                 static_cast<std::uint8_t>(250 + dr + dc);
           }
       }},
      {"raw-map",
       [](ShowBlock& b) {
         for (std::size_t i = 0; i < 256; ++i)
           b.colour_map()[i] = static_cast<std::uint8_t>(i * 13);
       }},
      {"palette-and-picture",
       [](ShowBlock& b) {
         for (std::size_t i = 0; i < 768; ++i)
           b.picture_palette()[i] = static_cast<std::uint8_t>(i % 64);
         b.picture_palette()[3 * 9 + 1] = 64;  // beyond the DAC's 6 bits
         b.picture_palette()[3 * 200] = 255;
         for (std::size_t i = 0; i < 64000; ++i)
           b.picture_pixels()[i] = static_cast<std::uint8_t>(i * 7 + i / 320);
       }},
      {"fonts",
       [](ShowBlock& b) {
         auto slots = b.font_slots();
         // Slot 0 (font 3, 14 rows) with bytes left over after its glyphs.
         for (std::size_t i = 0; i < 3584; ++i) slots[i] = static_cast<std::uint8_t>(i * 3);
         slots[4000] = 0x55;
         // Slot 2 holds data while font 5 comes from the ROM.
         for (std::size_t i = 0; i < 100; ++i) slots[2 * 4096 + i] = 0xAA;
         // Slot 3: font 6 says 20 rows, which no slot can hold: kept whole.
         b.font_bios_ids()[6] = 0;
         b.font_heights()[6] = 20;
         for (std::size_t i = 0; i < 4096; ++i) slots[3 * 4096 + i] = static_cast<std::uint8_t>(i);
         // Slot 4: a 16-row font filling it.
         b.font_bios_ids()[7] = 0;
         for (std::size_t i = 0; i < 4096; ++i) slots[4 * 4096 + i] = static_cast<std::uint8_t>(~i);
       }},
      {"text-bytes",
       [](ShowBlock& b) {
         std::string text = "[[END] [E[END] ";
         for (int c = 1; c < 256; ++c) {
           if (c != '[') text += static_cast<char>(c);
         }
         text += std::string(1, '\0') + "\n\r[Tf 2][END]leftover";
         set_text(b, text);
         b.text()[6999] = 9;
       }},
      {"text-without-end", [](ShowBlock& b) { std::ranges::fill(b.text(), 'x'); }},
      {"tune",
       [](ShowBlock& b) {
         set_note(b, 0, 3, 0xA2, 480);
         set_note(b, 1, 0, 0xD7, 100);  // a rest with code 13 and an articulation
         set_note(b, 2, 9, 0xCF, 65535);
         set_note(b, 5, 4, 0x10, 48);  // stored after the count
         set_note_count(b, 3);
         b.song()[0] = 'T';
         b.song()[19] = 1;
         b.song()[22] = 2;
         b.song()[35] = 3;
       }},
      {"count-above-notes",
       [](ShowBlock& b) {
         set_note(b, 0, 4, 0x50, 96);
         set_note_count(b, 9000);
       }},
  };
  for (const auto& c : cases) {
    ShowBlock block = make_reference_block();
    c.make(block);
    std::vector<std::string> warnings;
    const ShowBlock rebuilt = round_trip(block, c.name, &warnings);
    EXPECT_EQ(first_difference(block, rebuilt), "") << c.name;
    EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings.front();
  }
}

TEST(ShowFolderRoundTrip, WorkingFieldsAndFixedTablesComeBackAtTheirRequiredValues) {
  ShowBlock block = make_builtin_show();
  block.text_index() = 17;
  block.cycle_counter()[2] = 5;
  block.scroll_buffer()[100] = 9;
  block.semitone_ratios()[0] = 9999;
  std::vector<std::string> warnings;
  const ShowBlock rebuilt = round_trip(block, "working", &warnings);
  EXPECT_EQ(first_difference(make_builtin_show(), rebuilt), "");
  const auto told = [&](const std::string& what) {
    return std::ranges::any_of(
        warnings, [&](const std::string& w) { return w.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(told("working field scroll_buffer"));
  EXPECT_TRUE(told("working field cycle_counter"));
  EXPECT_TRUE(told("working field text_index"));
  EXPECT_TRUE(told("fixed table semitone_ratios"));
}

// Any block at all, whatever its bytes: the folder keeps every byte that a build takes from
// it. The text is drawn from the command language's letters so that the interpreter has
// commands, broken ones and end markers to read.
TEST(ShowFolderRoundTrip, RandomBlocksComeBackByteForByte) {
  const ShowBlock reference = make_reference_block();
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  };
  const std::string_view letters = "[[[]]],,,0123456789 CMPTSEND cdfgilmrstvwbx";
  for (int round = 0; round < 12; ++round) {
    ShowBlock block;
    for (std::uint8_t& b : block.image()) b = next();
    for (std::uint8_t& b : block.text())
      b = static_cast<std::uint8_t>(letters[next() % letters.size()]);
    if (round % 3 == 0) {
      // Small heights and counts, so that slots and songs take their usual shapes too.
      for (std::size_t n = 0; n < 8; ++n) block.font_heights()[n] = next() % 18;
      block.song()[21] = next() % 10;
    }
    ShowBlock expected = block;
    for (const FieldInfo& field : show_fields) {
      const bool fixed = field.use == FieldUse::W ||
                         (field.use == FieldUse::R && field.name != "font_heights" &&
                          field.name != "font_bios_ids" && field.name != "text" &&
                          field.name != "song" && field.name != "font_slots" &&
                          !field.name.starts_with("picture") && !field.name.ends_with("_effect"));
      if (fixed) {
        std::copy_n(reference.image().begin() + static_cast<long>(field.offset), field.size,
                    expected.image().begin() + static_cast<long>(field.offset));
      }
    }
    const ShowBlock rebuilt = round_trip(block, "random-" + std::to_string(round));
    EXPECT_EQ(first_difference(expected, rebuilt), "") << "round " << round;
  }
}

// ---- building from files an author wrote ------------------------------------------------------

TEST(ShowFolderBuild, AMinimalFolderTakesTheDefaults) {
  TempFolder folder("minimal");
  folder.write("show.toml", "");
  const BuiltShow built = build_show_folder(folder.path());
  ShowBlock expected = make_reference_block();
  // Ranges that the folder does not list are spare ones, stopped.
  expected.cycle_first()[0] = expected.cycle_last()[0] = expected.cycle_delay()[0] = 21;
  expected.cycle_direction()[0] = 2;
  EXPECT_EQ(first_difference(expected, built.block), "");
}

TEST(ShowFolderBuild, SettingsGoToTheirFields) {
  TempFolder folder("settings");
  folder.write("show.toml", R"(
[effects]
opening = "slide_glyphs_left"
entrance = 4
exit = "wipe_instant"

[[cycle]]
range = 3
first = 250
last = 2
direction = "stopped"
delay = 9

[scroller]
band_row = 20
bounce = "down"
window = [8, 320]
font = 4
double_height = true
speed = 2
colours = { pattern = 3, list = [1, 2, 3, 4, 5, 6, 7, 8] }
mask = [5, 6]

[music]
on = true
header_start = [77]

[font.4]
height = 8
source = "rom-8x8"
)");
  folder.write("text.txt", "Hi [Tf 1]there[END]");
  folder.write("tune.toml", "notes = [{ octave = 2, note = \"G\", ticks = 3 }]");
  const BuiltShow built = build_show_folder(folder.path());
  const ShowBlock& b = built.block;
  EXPECT_EQ(b.opening_effect(), 3);
  EXPECT_EQ(b.entrance_effect(), 4);
  EXPECT_EQ(b.exit_effect(), 0);
  EXPECT_EQ(b.cycle_first()[3], 250);
  EXPECT_EQ(b.cycle_last()[3], 2);
  EXPECT_EQ(b.cycle_direction()[3], 2);
  EXPECT_EQ(b.cycle_delay()[3], 9);
  EXPECT_EQ(b.band_y(), 20);
  EXPECT_EQ(b.bounce_mode(), 0);
  EXPECT_EQ(b.window_left(), 8);
  EXPECT_EQ(b.window_right(), 320);
  EXPECT_EQ(b.font_number(), 4);
  EXPECT_EQ(b.double_height(), 1);
  EXPECT_EQ(b.scroll_step(), 8);
  EXPECT_EQ(b.colour_map()[0], 8);  // pattern 3: first colour at the right
  EXPECT_EQ(b.colour_map()[7], 1);
  EXPECT_EQ(b.mask_colours()[1], 6);
  EXPECT_EQ(b.mask_colours()[2], 0x0115);
  EXPECT_EQ(b.music_on(), 1);
  EXPECT_EQ(b.song()[0], 77);
  EXPECT_EQ(b.song()[20], 1);  // the note count
  EXPECT_EQ(b.song()[36], 2);
  EXPECT_EQ(b.song()[37], 0x80);
  EXPECT_EQ(b.font_heights()[4], 8);
  EXPECT_EQ(b.font_bios_ids()[4], 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.text().data())), "Hi [Tf 1]there[END]");
  // Where things came from, for check's messages.
  EXPECT_EQ(built.sources.fields.at("band_y").line, 15);
  ASSERT_TRUE(built.sources.text_place(5));
  EXPECT_EQ(built.sources.text_place(5)->column, 6);
}

TEST(ShowFolderBuild, AnIndexedPictureKeepsItsIndicesAndPalette) {
  TempFolder folder("indexed");
  std::vector<std::uint8_t> pixels(64000);
  std::array<std::uint8_t, 768> palette{};
  for (std::size_t i = 0; i < 64000; ++i)
    pixels[i] = static_cast<std::uint8_t>((i % 320) ^ (i / 320));
  for (std::size_t i = 0; i < 768; ++i) palette[i] = static_cast<std::uint8_t>((i * 5) % 64);
  folder.write("picture.png", encode_indexed_png(pixels, palette, 320, 200));
  folder.write("show.toml", "[picture.colours]\n7 = [1, 2, 3]\n");
  const BuiltShow built = build_show_folder(folder.path());
  EXPECT_TRUE(std::ranges::equal(built.block.picture_pixels(), pixels));
  palette[21] = 1, palette[22] = 2, palette[23] = 3;
  EXPECT_TRUE(std::ranges::equal(built.block.picture_palette(), palette));
}

// A true-colour picture: a smooth field, a strip painted in the eight colours of a cycling
// range, and white text colour 31 given by the author.
struct TrueColourScene {
  RgbImage image{320, 200, std::vector<std::uint8_t>(320 * 200 * 3), 1, 1};
  std::array<Rgb6, 8> cycle_colours;
  TrueColourScene() {
    for (int i = 0; i < 8; ++i) {
      cycle_colours[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(8 * i), 10,
                                                    static_cast<std::uint8_t>(63 - 8 * i)};
    }
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        auto* p = &image.rgb[static_cast<std::size_t>(y * 320 + x) * 3];
        if (y >= 90 && y < 100) {
          const Rgb6& c = cycle_colours[static_cast<std::size_t>(x / 40)];
          for (int k = 0; k < 3; ++k) p[k] = dac_to_8bit(c[static_cast<std::size_t>(k)]);
        } else {
          p[0] = static_cast<std::uint8_t>(x * 255 / 319);
          p[1] = static_cast<std::uint8_t>(y * 255 / 199);
          p[2] = static_cast<std::uint8_t>((x + y) * 255 / 518);
        }
      }
  }
  bool painted_in_cycle_colour(std::size_t i) const { return i / 320 >= 90 && i / 320 < 100; }
};

TEST(ShowFolderBuild, TheQuantiserHoldsTheAuthorsEntries) {
  const TrueColourScene scene;
  for (const bool dither : {true, false}) {
    TempFolder folder(dither ? "quantise-dither" : "quantise-flat");
    write_png(folder / "picture.png", scene.image);
    std::string toml =
        "[[cycle]]\nrange = 0\nfirst = 64\nlast = 71\ndirection = \"toward-last\"\ndelay = 3\n\n";
    toml += "[picture]\ndither = " + std::string(dither ? "true" : "false") +
            "\nreserve = [[200, 203], 9]\n\n";
    toml += "[picture.colours]\n31 = [63, 63, 63]\n201 = [1, 2, 3]\n";
    for (int i = 0; i < 8; ++i) {
      const Rgb6& c = scene.cycle_colours[static_cast<std::size_t>(i)];
      toml += std::to_string(64 + i) + " = [" + std::to_string(c[0]) + ", " + std::to_string(c[1]) +
              ", " + std::to_string(c[2]) + "]\n";
    }
    folder.write("show.toml", toml);
    const BuiltShow built = build_show_folder(folder.path());
    EXPECT_TRUE(built.warnings.empty()) << built.warnings.front();
    const auto palette = built.block.picture_palette();
    const auto colour = [&](int entry) {
      return Rgb6{palette[static_cast<std::size_t>(3 * entry)],
                  palette[static_cast<std::size_t>(3 * entry + 1)],
                  palette[static_cast<std::size_t>(3 * entry + 2)]};
    };
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(colour(64 + i), scene.cycle_colours[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(colour(31), (Rgb6{63, 63, 63}));
    EXPECT_EQ(colour(201), (Rgb6{1, 2, 3}));
    EXPECT_EQ(colour(200), (Rgb6{0, 0, 0}));

    double error = 0;
    const auto pixels = built.block.picture_pixels();
    for (std::size_t i = 0; i < 64000; ++i) {
      const int entry = pixels[i];
      if (scene.painted_in_cycle_colour(i)) {
        ASSERT_EQ(entry, 64 + static_cast<int>(i % 320) / 40) << "pixel " << i;
        continue;
      }
      ASSERT_FALSE(entry >= 64 && entry <= 71) << "pixel " << i << " took a cycling entry";
      ASSERT_FALSE((entry >= 200 && entry <= 203) || entry == 9)
          << "pixel " << i << " took a reserved entry";
      for (std::size_t k = 0; k < 3; ++k) {
        error += std::abs(dac_to_8bit(palette[3 * static_cast<std::size_t>(entry) + k]) -
                          scene.image.rgb[3 * i + k]);
      }
    }
    // The smooth field is matched closely: on average a few steps of 255.
    EXPECT_LT(error / (3 * 60800), 6.0) << (dither ? "dithered" : "flat");
  }
}

// A picture whose colours fit the free entries comes back exact: each colour in an entry of
// its own, no two entries alike, nothing dithered. Only where colours must be merged is it
// dithered, and then too no two of the entries it fills are alike at 6 bits.
TEST(ShowFolderBuild, APictureOfFewColoursComesBackExact) {
  const auto picture = [](int colours, int held) {
    std::vector<std::uint8_t> rgba(64000 * 4, 255);
    for (std::size_t i = 0; i < 64000; ++i) {
      // Bands of flat colour, every colour a distinct 6-bit value; some pixels in 8-bit
      // colours a little off the DAC's, which still read as the same 6-bit colour.
      const int c = static_cast<int>(i % 320) * colours / 320;
      const auto v = static_cast<std::uint8_t>(c % 64);
      const Rgb6 six{v, static_cast<std::uint8_t>(c / 64 * 20), static_cast<std::uint8_t>(63 - v)};
      for (std::size_t k = 0; k < 3; ++k) {
        rgba[4 * i + k] =
            static_cast<std::uint8_t>(dac_to_8bit(six[k]) - (i % 7 == 0 && six[k] > 0));
      }
    }
    QuantiseOptions options;
    for (int e = 0; e < held; ++e) options.fixed[static_cast<std::size_t>(e)] = Rgb6{63, 0, 63};
    return std::pair{rgba, options};
  };
  const struct {
    int colours, held;
    bool exact;
  } cases[] = {{25, 0, true},    {62, 16, true},  {240, 16, true},
               {241, 16, false}, {300, 0, false}, {311, 1, false}};
  for (const auto& c : cases) {
    auto [rgba, options] = picture(c.colours, c.held);
    const QuantisedPicture q = quantise_picture(rgba, 320, 200, options);
    EXPECT_EQ(q.exact, c.exact) << c.colours << " colours";
    EXPECT_EQ(q.distinct_colours, static_cast<std::size_t>(c.colours));
    EXPECT_EQ(q.dithered, !c.exact) << c.colours;
    std::set<std::array<std::uint8_t, 3>> filled;
    std::set<int> used(q.pixels.begin(), q.pixels.end());
    for (const int e : used) {
      if (e < c.held) continue;
      const std::array<std::uint8_t, 3> colour{q.palette[3 * static_cast<std::size_t>(e)],
                                               q.palette[3 * static_cast<std::size_t>(e) + 1],
                                               q.palette[3 * static_cast<std::size_t>(e) + 2]};
      EXPECT_TRUE(filled.insert(colour).second) << c.colours << ": entry " << e << " repeats";
    }
    if (c.exact) {
      EXPECT_EQ(used.size(), static_cast<std::size_t>(c.colours));
      for (std::size_t i = 0; i < 64000; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
          ASSERT_EQ(q.palette[3 * q.pixels[i] + k], dac_from_8bit(rgba[4 * i + k])) << i;
        }
      }
      EXPECT_GT(q.psnr, 45.0);
    } else {
      // Every free entry is used before colours are merged.
      EXPECT_EQ(std::ranges::count_if(used, [&](int e) { return e >= c.held; }), 256 - c.held)
          << c.colours << " colours";
    }
  }
}

// 400 colours close together, one step apart at 6 bits: the quantiser's own colours for them
// fall together at 6 bits, and the entries they leave are given the colours it shows worst.
TEST(ShowFolderBuild, EveryFreeEntryIsUsedBeforeColoursAreMerged) {
  std::vector<std::uint8_t> rgba(64000 * 4, 255);
  for (std::size_t i = 0; i < 64000; ++i) {
    const std::size_t n = (i % 320 * 7 + i / 320 * 13) % 400;
    const Rgb6 c{static_cast<std::uint8_t>(20 + n % 10),
                 static_cast<std::uint8_t>(20 + n / 10 % 10),
                 static_cast<std::uint8_t>(20 + n / 100)};
    for (std::size_t k = 0; k < 3; ++k) rgba[4 * i + k] = dac_to_8bit(c[k]);
  }
  QuantiseOptions options;
  options.fixed[255] = Rgb6{63, 63, 63};
  const QuantisedPicture q = quantise_picture(rgba, 320, 200, options);
  EXPECT_EQ(q.distinct_colours, 400u);
  std::set<int> used(q.pixels.begin(), q.pixels.end());
  used.erase(255);
  EXPECT_EQ(used.size(), 255u);
}

// [picture.colours] over an indexed picture recolours its pixels of that entry: told with the
// count, unless the picture does not use the entry or has the same colour there.
TEST(ShowFolderBuild, AnIndexedPictureRecolouredByPictureColoursIsWarnedOf) {
  TempFolder folder("recoloured");
  std::vector<std::uint8_t> pixels(64000, 0);
  std::fill_n(pixels.begin(), 85, 31);
  std::fill_n(pixels.begin() + 1000, 7, 32);
  std::vector<std::uint8_t> palette(768, 0);
  palette[3 * 31] = 63;
  palette[3 * 32 + 1] = 63;
  folder.write("picture.png", encode_indexed_png(pixels, palette, 320, 200));
  folder.write("show.toml",
               "[picture.colours]\n31 = [63, 63, 63]\n32 = [0, 63, 0]\n40 = [1, 2, 3]\n");
  const BuiltShow built = build_show_folder(folder.path());
  std::vector<std::string> recoloured;
  for (const Finding& f : check_show(built.block, &built.sources)) {
    if (f.code == "picture-recoloured") recoloured.push_back(f.field + ": " + f.message);
  }
  EXPECT_EQ(recoloured, std::vector<std::string>{
                            "picture_palette[31]: [picture.colours] 31 = [63, 63, 63] recolours 85 "
                            "pixels of picture.png, whose entry 31 is [63, 0, 0]"});
}

// A decomposed accent, "e" and U+0301 as some editors and keyboards write it, is the one
// character of code page 437 it stands for, and the build says that it composed it.
TEST(ShowFolderBuild, TheTextIsComposedBeforeItIsMappedToCodePage437) {
  TempFolder folder("nfc");
  folder.write("show.toml", "");
  folder.write("text.txt", "Cafe\xCC\x81 \xC3\xA9[END]");
  const BuiltShow built = build_show_folder(folder.path());
  const auto text = built.block.text();
  EXPECT_EQ(std::string(text.begin(), text.begin() + 7), "Caf\x82 \x82[");
  EXPECT_EQ(built.sources.text_places[5].column, 6);  // after the composed character
  EXPECT_NE(std::ranges::find(built.notes,
                              "text.txt: decomposed characters composed (Unicode NFC) for code "
                              "page 437"),
            built.notes.end());
}

// A font whose glyph for a letter of the text is blank draws it invisibly: check says so.
TEST(ShowFolderBuild, ABlankGlyphOfTheTextIsToldAsLacking) {
  TempFolder folder("blank-glyph");
  std::vector<std::uint8_t> glyphs(256 * 4, 0x18);
  std::fill_n(glyphs.begin() + 4 * 'B', 4, 0);
  std::fill_n(glyphs.begin() + 4 * ' ', 4, 0);
  folder.write("f.psf", encode_psf2(SlotFont{4, glyphs}));
  folder.write("show.toml", "[scroller]\nfont = 3\n[font.3]\nheight = 4\nfile = \"f.psf\"\n");
  folder.write("text.txt", "A B[END]");
  const BuiltShow built = build_show_folder(folder.path());
  const std::vector<Finding> findings = check_show(built.block, &built.sources);
  const auto lacks = std::ranges::find(findings, "font-lacks", &Finding::code);
  ASSERT_NE(lacks, findings.end()) << findings_as_text(findings, "f");
  EXPECT_EQ(lacks->message, "font 3 lacks B (1 character of the text): it is drawn blank");
}

// The smallest folder, a text and an empty show.toml, shows its words: the start font's empty
// slot takes the ROM's 8 x 16 glyphs. A slot show.toml names stays as it says, and an empty
// slot that an extracted show draws in stays empty through extract and build.
TEST(ShowFolderBuild, AnEmptySlotFontTheTextDrawsInTakesTheRomGlyphs) {
  TempFolder folder("rom-glyphs");
  folder.write("show.toml", "");
  folder.write("text.txt", "HELLO[END]");
  const BuiltShow built = build_show_folder(folder.path());
  const auto slot = built.block.font_slots().subspan(0, 4096);
  EXPECT_TRUE(std::ranges::equal(slot, rom_font_16()));
  EXPECT_EQ(built.block.font_heights()[3], 16);
  EXPECT_NE(std::ranges::find(built.notes,
                              "font 3: the text draws in it and show.toml gives it no glyphs "
                              "([font.3]): the ROM's 8 x 16 glyphs fill its slot"),
            built.notes.end());
  const std::vector<Finding> findings = check_show(built.block, &built.sources);
  EXPECT_EQ(std::ranges::find(findings, "font-empty", &Finding::code), findings.end());
  EXPECT_EQ(first_difference(round_trip(built.block, "rom-glyphs"), built.block), "");

  folder.write("show.toml", "[font.3]\nheight = 14\n");
  const BuiltShow named = build_show_folder(folder.path());
  EXPECT_TRUE(std::ranges::all_of(named.block.font_slots(), [](std::uint8_t b) { return b == 0; }));
  const std::vector<Finding> empty = check_show(named.block, &named.sources);
  EXPECT_NE(std::ranges::find(empty, "font-empty", &Finding::code), empty.end());
  EXPECT_EQ(first_difference(round_trip(named.block, "empty-slot"), named.block), "");
}

TEST(ShowFolderBuild, TheBuildSummaryGivesThePictureSColoursAndPsnr) {
  TempFolder folder("picture-summary");
  RgbImage image{320, 200, std::vector<std::uint8_t>(320 * 200 * 3), 1, 1};
  for (std::size_t i = 0; i < 64000; ++i) {
    const std::uint8_t grey = dac_to_8bit(static_cast<std::uint8_t>(i % 320 * 25 / 320 * 2));
    std::fill_n(image.rgb.begin() + static_cast<long>(3 * i), 3, grey);
  }
  write_png(folder / "picture.png", image);
  folder.write("show.toml", "");
  const BuiltShow exact = build_show_folder(folder.path());
  EXPECT_EQ(exact.notes,
            std::vector<std::string>{"picture.png: 25 colours at 6 bits, each kept exactly (PSNR "
                                     "infinite)"});
  write_png(folder / "picture.png", TrueColourScene().image);
  folder.write("show.toml", "[picture]\ndither = false\n");
  const BuiltShow merged = build_show_folder(folder.path());
  ASSERT_EQ(merged.notes.size(), 1u);
  EXPECT_TRUE(merged.notes[0].starts_with("picture.png: ")) << merged.notes[0];
  EXPECT_NE(merged.notes[0].find("merged into the free palette entries, not dithered (PSNR "),
            std::string::npos)
      << merged.notes[0];
}

// The entries of a cycling range without colours: one error naming them all and the way out,
// and either way out builds.
TEST(ShowFolderBuild, CyclingEntriesWithoutColoursAreNamedWithTheWayOut) {
  TempFolder folder("cycling-colours");
  write_png(folder / "picture.png", TrueColourScene().image);
  const std::string cycles =
      "[[cycle]]\nrange = 0\nfirst = 48\nlast = 63\ndirection = 0\ndelay = 1\n"
      "[[cycle]]\nrange = 2\nfirst = 70\nlast = 79\ndirection = 0\ndelay = 1\n";
  folder.write("show.toml", cycles + "[picture.colours]\n71 = [1, 2, 3]\n");
  const std::string error =
      testing::error_message<FolderError>([&] { build_show_folder(folder.path()); });
  EXPECT_NE(error.find("palette entries 48..63, 70, 72..79 of cycling ranges 0, 2 take only "
                       "pixels painted in their colours"),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("cycling = \"reserved\""), std::string::npos) << error;
  folder.write("show.toml",
               cycles + "[picture]\ncycling = \"free\"\n[picture.colours]\n71 = [1, 2, 3]\n");
  const BuiltShow free = build_show_folder(folder.path());
  std::set<int> used(free.block.picture_pixels().begin(), free.block.picture_pixels().end());
  EXPECT_TRUE(used.contains(48)) << "the quantiser fills a cycling entry";
  folder.write("show.toml", cycles + "[picture]\ncycling = \"reserved\"\n");
  const BuiltShow reserved = build_show_folder(folder.path());
  used =
      std::set<int>(reserved.block.picture_pixels().begin(), reserved.block.picture_pixels().end());
  for (int e = 48; e <= 79; ++e) {
    if (e < 64 || e >= 70) {
      EXPECT_FALSE(used.contains(e)) << "reserved entry " << e << " used";
    }
  }
}

// [music]'s tune settings: the song area's size and the limits cut the tune with a warning,
// track and channel choose the notes of a MIDI file.
TEST(ShowFolderBuild, TheTuneSettingsCutTheTuneAndChooseTheTrack) {
  TempFolder folder("tune-settings");
  std::string notes = "notes = [\n";
  for (int i = 0; i < 2492; ++i)
    notes += "{ octave = 3, note = \"A\", articulation = 1, ticks = 2 },\n";
  folder.write("tune.toml", notes + "]\n");
  const auto count_of = [](const BuiltShow& built) {
    return built.block.song()[20] | built.block.song()[21] << 8;
  };
  const auto cut_of = [](const BuiltShow& built) {
    const std::vector<Finding> findings = check_show(built.block, &built.sources);
    const auto cut = std::ranges::find(findings, "tune-cut", &Finding::code);
    return cut == findings.end() ? std::string("(not cut)") : cut->message;
  };
  folder.write("show.toml", "");
  const BuiltShow whole = build_show_folder(folder.path());
  EXPECT_EQ(count_of(whole), 2491);
  EXPECT_TRUE(cut_of(whole).starts_with("kept the first 2491 of 2492 notes")) << cut_of(whole);
  folder.write("show.toml", "[music]\nmax_notes = 10\n");
  EXPECT_EQ(count_of(build_show_folder(folder.path())), 10);
  folder.write("show.toml", "[music]\nmax_seconds = 1.5\n");  // 27.3 ticks: 13 notes of 2
  const BuiltShow short_tune = build_show_folder(folder.path());
  EXPECT_EQ(count_of(short_tune), 13);
  EXPECT_TRUE(cut_of(short_tune).ends_with("(max_seconds 1.5)")) << cut_of(short_tune);

  const std::filesystem::path abc =
      std::filesystem::path(MARQUEE_GOLDEN_DIR) / ".." / "fixtures" / "tunes" / "round.abc";
  ASSERT_EQ(testing::run_command("abc2midi '" + abc.string() + "' -o '" +
                                 (folder / "round.mid").string() + "' >/dev/null 2>&1")
                .exit_code,
            0);
  folder.write("show.toml", "[music]\ntune = \"round.mid\"\ntrack = 3\n");
  const BuiltShow bass = build_show_folder(folder.path());
  EXPECT_EQ(count_of(bass), 10);  // C1 G1 ... and rests, as the tune command takes track 3
  ASSERT_FALSE(bass.notes.empty());
  EXPECT_NE(bass.notes[0].find("round.mid: took track 3 of 3"), std::string::npos) << bass.notes[0];

  // What the author should know of a tune reaches check under its own code.
  const auto codes_of = [](const BuiltShow& built) {
    std::string codes;
    for (const Finding& f : check_show(built.block, &built.sources)) {
      if (f.code.starts_with("tune-")) codes += f.code + ": " + f.message + "\n";
    }
    return codes;
  };
  folder.write("quiet.mml", "T120 C P1 P1 P1 C");
  folder.write("show.toml", "[music]\ntune = \"quiet.mml\"\n");
  EXPECT_NE(codes_of(build_show_folder(folder.path()))
                .find("tune-silence: the tune is silent for 5.99 s from 0.49 s"),
            std::string::npos);
  const std::vector<std::uint8_t> unended = {'M', 'T', 'h', 'd',  0,   0,   0,   6,    0,  0,
                                             0,   1,   0,   96,   'M', 'T', 'r', 'k',  0,  0,
                                             0,   8,   0,   0x90, 60,  100, 96,  0x80, 60, 0};
  folder.write("unended.mid", unended);
  folder.write("show.toml", "[music]\ntune = \"unended.mid\"\n");
  EXPECT_NE(
      codes_of(build_show_folder(folder.path()))
          .find("tune-file: track 1, byte 0x1E: the track ends without an end-of-track event"),
      std::string::npos)
      << codes_of(build_show_folder(folder.path()));

  for (const auto& [setting, message] : std::vector<std::pair<std::string, std::string>>{
           {"max_notes = 0", "music.max_notes must be a whole number from 1 to 2491"},
           {"max_seconds = -1", "music.max_seconds must be a number of seconds above 0"},
           {"channel = 17", "music.channel must be a whole number from 1 to 16"},
           {"track = 9", "round.mid: there is no track 9; the file has 3 tracks"},
       }) {
    folder.write("show.toml", "[music]\ntune = \"round.mid\"\n" + setting + "\n");
    testing::expect_error<FolderError>([&] { build_show_folder(folder.path()); }, message);
  }
}

TEST(ShowFolderBuild, WithoutFreeEntriesEveryPixelTakesTheNearestGivenColour) {
  QuantiseOptions options;
  for (int e = 0; e < 256; ++e)
    options.fixed[static_cast<std::size_t>(e)] = Rgb6{static_cast<std::uint8_t>(e / 4), 0, 0};
  std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 0, 255, 130, 10, 0, 255};
  const QuantisedPicture q = quantise_picture(rgba, 3, 1, options);
  EXPECT_EQ(q.pixels, (std::vector<std::uint8_t>{252, 0, 128}));
}

// Build and check tell it alike: it is a finding of check, which build prints too.
TEST(ShowFolderBuild, AuthorsAreWarnedWhenTheTextColoursAreLeftToTheQuantiser) {
  TempFolder folder("loose-colours");
  const TrueColourScene scene;
  write_png(folder / "picture.png", scene.image);
  folder.write("show.toml", "[scroller]\ncolours = { pattern = 2, start = 40 }\n");
  folder.write("text.txt", "ab[Tc 60]cd[END]");
  const BuiltShow built = build_show_folder(folder.path());
  const std::vector<Finding> findings = check_show(built.block, &built.sources);
  const auto chosen = std::ranges::find(findings, "colour-chosen", &Finding::code);
  ASSERT_NE(chosen, findings.end()) << findings_as_text(findings, "f");
  EXPECT_NE(chosen->message.find("colours 40, 41, 42, 43, 44, 45, 46, 47, 60 are free"),
            std::string::npos)
      << chosen->message;
  EXPECT_EQ(chosen->source->file, "show.toml");
}

TEST(ShowFolderBuild, BadContentsAreToldWithFileAndPlace) {
  std::vector<std::uint8_t> small_png;
  {
    std::vector<std::uint8_t> pixels(100 * 50);
    std::array<std::uint8_t, 768> palette{};
    small_png = encode_indexed_png(pixels, palette, 100, 50);
  }
  std::vector<std::uint8_t> good_png;
  {
    std::vector<std::uint8_t> pixels(64000);
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<std::uint8_t>(i * 31 % 251);
    std::array<std::uint8_t, 768> palette{};
    good_png = encode_indexed_png(pixels, palette, 320, 200);
  }
  const std::vector<std::uint8_t> cut_png(
      good_png.begin(), good_png.begin() + static_cast<long>(good_png.size() / 2));
  SlotFont sixteen{16, std::vector<std::uint8_t>(4096, 0x18)};
  // A PNG header, then a chunk that claims 2 GB in a file of about 140 bytes.
  const auto claiming_png = [&](int width, int height) {
    std::vector<std::uint8_t> png =
        encode_indexed_png(std::vector<std::uint8_t>(static_cast<std::size_t>(width * height)),
                           std::array<std::uint8_t, 768>{}, width, height);
    png.resize(33);  // the signature and IHDR
    for (const std::uint8_t b :
         std::initializer_list<std::uint8_t>{0x7F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't'})
      png.push_back(b);
    png.resize(141, 'x');
    return png;
  };

  using Files = std::map<std::string, std::vector<std::uint8_t>>;
  const auto text = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const struct {
    const char* name;
    Files files;
    std::string message;
  } cases[] = {
      {"no-show-toml", {{"text.txt", text("hi")}}, "show.toml: no such file"},
      {"toml-syntax", {{"show.toml", text("[scroller\nband_row = 3\n")}}, "show.toml:1:"},
      {"unknown-section",
       {{"show.toml", text("colour = 1\n")}},
       "unknown key 'colour' in show.toml"},
      {"unknown-key",
       {{"show.toml", text("[scroller]\nband_rwo = 3\n")}},
       "show.toml:2:1: unknown key 'band_rwo' in [scroller]"},
      {"out-of-range",
       {{"show.toml", text("[scroller]\nband_row = 70000\n")}},
       "show.toml:2:12: scroller.band_row must be a whole number from 0 to 65535"},
      {"effect-name",
       {{"show.toml", text("[effects]\nentrance = \"wipe_sideways\"\n")}},
       "'wipe_sideways' is not one of"},
      {"cycle-incomplete",
       {{"show.toml", text("[[cycle]]\nrange = 1\nfirst = 2\nlast = 3\ndirection = 1\n")}},
       "[[cycle]] needs 'delay'"},
      {"cycle-twice",
       {{"show.toml",
         text("[[cycle]]\nrange = 1\nfirst = 2\nlast = 3\ndirection = 1\ndelay = "
              "1\n[[cycle]]\nrange = 1\nfirst = 2\nlast = 3\ndirection = 1\ndelay = 1\n")}},
       "show.toml:8:9: cycling range 1 is listed twice"},
      {"gradient-list",
       {{"show.toml", text("[scroller]\ncolours = { pattern = 2, list = [1, 2] }\n")}},
       "pattern 2 takes 8 colours"},
      {"picture-size",
       {{"show.toml", text("")}, {"picture.png", small_png}},
       "picture.png: 100 x 50 pixels; the picture must be 320 x 200"},
      {"picture-not-a-picture",
       {{"show.toml", text("")}, {"picture.png", text("BM6 a Windows bitmap")}},
       "picture.png: not a PNG, JPEG, WebP or GIF file"},
      {"picture-cut",
       {{"show.toml", text("")}, {"picture.png", cut_png}},
       "picture.png: the PNG is cut off after 0 of its 200 rows"},
      {"picture-chunk",
       {{"show.toml", text("")}, {"picture.png", claiming_png(320, 200)}},
       "picture.png: the tEXt chunk at byte 33 claims 2147483647 bytes; the file has 96 after it"},
      {"font-grid-chunk",
       {{"show.toml", text("[font.3]\nfile = \"grid.png\"\n")},
        {"grid.png", claiming_png(128, 224)}},
       "grid.png: the tEXt chunk at byte 33 claims 2147483647 bytes"},
      {"picture-missing",
       {{"show.toml", text("[picture]\nfile = \"nope.png\"\n")}},
       "show.toml:2:8: picture.file: 'nope.png' is not a file of the folder"},
      {"held-without-colour",
       {{"show.toml",
         text("[[cycle]]\nrange = 0\nfirst = 64\nlast = 65\ndirection = 0\ndelay = 1\n")},
        {"picture.png", {}}},
       "palette entries 64..65 of cycling range 0 take only pixels painted in their colours, but "
       "[picture.colours] gives them none: give their colours there, or set [picture] cycling = "
       "\"free\""},
      {"text-unmappable",
       {{"show.toml", text("")}, {"text.txt", text("ab\nc\xE2\x82\xAC[END]")}},
       "text.txt:2:2: '\xE2\x82\xAC' (U+20AC) has no character in code page 437"},
      {"text-too-long",
       {{"show.toml", text("")}, {"text.cp437", text(std::string(7001, 'a'))}},
       "the text has 7001 characters; the text field holds 7000"},
      {"text-twice",
       {{"show.toml", text("")}, {"text.cp437", text("a")}, {"text.txt", text("b")}},
       "both text.txt and text.cp437"},
      {"font-height",
       {{"show.toml", text("[font.3]\nfile = \"f.psf\"\n")}, {"f.psf", encode_psf2(sixteen)}},
       "show.toml:2:8: [font.3]: f.psf has glyphs of 16 rows, but the font table gives font 3 14 "
       "rows"},
      {"font-no-slot",
       {{"show.toml", text("[font.1]\nfile = \"f.psf\"\n")}, {"f.psf", encode_psf2(sixteen)}},
       "only fonts 3 to 7 have a font slot"},
      {"font-rest",
       {{"show.toml", text("[font.4]\nfile = \"f.psf\"\nrest = \"r.bin\"\n")},
        {"f.psf", encode_psf2(sixteen)},
        {"r.bin", text("x")}},
       "1 bytes, but only 0 are left"},
      {"font-bad",
       {{"show.toml", text("[font.4]\nfile = \"f.psf\"\n")}, {"f.psf", text("junk")}},
       "f.psf: not a font"},
      // Settings for true-colour pictures are checked with an indexed picture too.
      {"dither-indexed",
       {{"show.toml", text("[picture]\ndither = \"x\"\n")}, {"picture.png", good_png}},
       "show.toml:2:10: picture.dither must be true or false"},
      {"reserve-indexed",
       {{"show.toml", text("[picture]\nreserve = 1.5\n")}, {"picture.png", good_png}},
       "show.toml:2:11: picture.reserve"},
      {"cycling-indexed",
       {{"show.toml", text("[picture]\ncycling = 1979-05-27\n")}, {"picture.png", good_png}},
       "show.toml:2:11: picture.cycling must be"},
      {"tune-note",
       {{"show.toml", text("")},
        {"tune.toml", text("notes = [\n{ octave = 3, note = \"X\", ticks = 1 }]\n")}},
       "tune.toml:2:1: note 0: 'X' is no note name"},
  };
  for (const auto& c : cases) {
    TempFolder folder(std::string("bad-") + c.name);
    for (const auto& [name, bytes] : c.files) {
      // An empty picture entry stands for the true-colour scene.
      if (name == "picture.png" && bytes.empty()) {
        write_png(folder / name, TrueColourScene().image);
      } else {
        folder.write(name, bytes);
      }
    }
    try {
      build_show_folder(folder.path());
      ADD_FAILURE() << c.name << ": built without an error";
    } catch (const FolderError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// A show.toml from elsewhere cannot copy files from outside its folder into a block: not by
// "..", an absolute path, a link, nor a default file that is a link; --allow-outside lets an
// author who means it.
TEST(ShowFolderBuild, FilesOutsideTheFolderAreRefusedUnlessAllowed) {
  TempFolder place("outside");
  place.write("secret.txt", "secret[END]");
  const std::filesystem::path folder = place / "show";
  std::filesystem::create_directories(folder);
  const auto write = [&](const std::string& name, std::string_view content) {
    std::ofstream(folder / name, std::ios::binary) << content;
  };
  struct {
    std::string name, toml, link;  // link: text.txt leads to ../secret.txt
    std::string message;
  } const cases[] = {
      {"dot-dot", "[text]\nfile = \"../secret.txt\"\n", "",
       "show.toml:2:8: text.file: '../secret.txt' is not a file of the folder: it leads outside"},
      {"absolute", "[text]\nfile = \"" + (place / "secret.txt").string() + "\"\n", "",
       "is not a file of the folder: it leads outside it (--allow-outside takes it)"},
      {"proc", "[text]\nrest = \"/proc/self/environ\"\n", "", "text.rest: '/proc/self/environ'"},
      {"named-link", "[text]\nfile = \"words.txt\"\n", "words.txt",
       "text.file: 'words.txt' is not a file of the folder: it leads outside"},
      {"default-link", "", "text.txt", "text.txt: is not a file of the folder: it leads outside"},
      {"font-link", "[font.3]\nfile = \"f.psf\"\n", "f.psf", "[font.3] file: 'f.psf'"},
  };
  for (const auto& c : cases) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      std::filesystem::remove(entry.path());
    write("show.toml", c.toml);
    if (!c.link.empty()) std::filesystem::create_symlink("../secret.txt", folder / c.link);
    testing::expect_error<FolderError>([&] { build_show_folder(folder); }, c.message);
  }
  // Allowed, the text is read from where it leads.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove(entry.path());
  write("show.toml", "[text]\nfile = \"../secret.txt\"\n");
  const BuiltShow built = build_show_folder(folder, {.fit = {}, .allow_outside = true});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(built.block.text().data()), 11),
            "secret[END]");
  // A link that stays inside is a file of the folder.
  write("words.txt", "hi[END]");
  write("show.toml", "[text]\nfile = \"again.txt\"\n");
  std::filesystem::create_symlink("words.txt", folder / "again.txt");
  EXPECT_EQ(build_show_folder(folder).block.text()[0], 'h');
}

// A folder's files are read with a cap at what their fields could use.
TEST(ShowFolderBuild, AFileFarLargerThanItsFieldIsRefusedUnread) {
  TempFolder folder("large-text");
  folder.write("show.toml", "");
  folder.write("text.txt", "");
  std::filesystem::resize_file(folder / "text.txt", std::uintmax_t{1} << 30);  // sparse
  testing::expect_error<FolderError>([&] { build_show_folder(folder.path()); },
                                     "text.txt is 1,073,741,824 bytes; a show's text is at most "
                                     "65,536 bytes");
  // A JPEG's header on a file of a gigabyte: refused by its size, before its library sees it.
  folder.write("text.txt", "hi[END]");
  folder.write("show.toml", "[picture]\nfile = \"photo.jpg\"\n");
  folder.write("photo.jpg", "\xff\xd8\xff");
  std::filesystem::resize_file(folder / "photo.jpg", std::uintmax_t{1} << 30);
  testing::expect_error<std::runtime_error>([&] { build_show_folder(folder.path()); },
                                            "photo.jpg is 1,073,741,824 bytes; a picture file is "
                                            "at most 67,108,864 bytes");
}

}  // namespace
}  // namespace marquee
