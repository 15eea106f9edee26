// The authoring readers on real files that the set-up installs from Debian: console fonts
// (console-setup-linux, console-data), X fonts turned into BDF with pcf2bdf (xfonts-base,
// xfonts-terminus, xfonts-unifont), abcmidi's examples made into MIDI with abc2midi, and the
// MIDI tunes of openttd-openmsx and planetblupi-music-midi.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/font_file.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "kit/cp437.hpp"
#include "formats/gzip_data.hpp"
#include "support/command.hpp"
#include "support/errors.hpp"
#include "support/temp_folder.hpp"
#include "tunes/tune_file.hpp"

namespace marquee {
namespace {

using testing::TempFolder;

const std::filesystem::path console_fonts = "/usr/share/consolefonts";
const std::filesystem::path x_fonts = "/usr/share/fonts/X11/misc";
const std::filesystem::path abc_examples = "/usr/share/doc/abcmidi/examples";
const std::filesystem::path openmsx = "/usr/share/games/openttd/baseset/openmsx";
const std::filesystem::path blupi = "/usr/share/planetblupi/music";

// A file of a Debian package that the set-up (make deps) installs.
std::filesystem::path installed(const std::filesystem::path& path, const char* package) {
  EXPECT_TRUE(std::filesystem::exists(path))
      << path << " is missing: the set-up installs it with Debian's package " << package;
  return path;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = bytes_of(path);
  return {bytes.begin(), bytes.end()};
}

// The BDF that pcf2bdf makes of an X font.
std::filesystem::path bdf_of(const TempFolder& folder, const std::string& x_font) {
  const std::filesystem::path pcf = installed(x_fonts / (x_font + ".pcf.gz"), "xfonts-*");
  const std::filesystem::path bdf = folder / (x_font + ".bdf");
  const auto result =
      testing::run_command("pcf2bdf -o '" + bdf.string() + "' '" + pcf.string() + "' 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output << " (pcf2bdf comes with Debian's pcf2bdf)";
  return bdf;
}

std::filesystem::path midi_of(const TempFolder& folder, const std::string& example) {
  const std::filesystem::path abc = installed(abc_examples / (example + ".abc"), "abcmidi");
  const std::filesystem::path midi = folder / (example + ".mid");
  const auto result = testing::run_command("abc2midi '" + abc.string() + "' -o '" + midi.string() +
                                           "' >/dev/null 2>&1");
  EXPECT_EQ(result.exit_code, 0) << "abc2midi " << abc;
  return midi;
}

std::vector<std::uint8_t> glyph(const SlotFont& font, int c) {
  const auto at = font.glyphs.begin() + static_cast<long>(c * font.height);
  return {at, at + font.height};
}

std::string characters(const std::bitset<256>& set) {
  std::string out;
  for (int c = 0; c < 256; ++c) {
    if (!set[static_cast<std::size_t>(c)]) continue;
    if (!out.empty()) out += ' ';
    out += utf8_of(cp437_to_unicode(static_cast<std::uint8_t>(c)));
  }
  return out;
}

// ---- fonts ------------------------------------------------------------------------------------

// One face as a console font and as an X font: the PSF through its Unicode table, the BDF
// through its character set (ISO 8859-2 through iconv, ISO 8859-1, Unicode).
TEST(DebianFonts, APsfAndTheBdfOfTheSameFaceGiveTheSameSlotGlyphs) {
  TempFolder folder("debian-face");
  const struct {
    const char* psf;
    const char* x_font;
    std::size_t at_least;  // characters of code page 437 that both have
  } faces[] = {
      {"Lat2-Terminus16.psf.gz", "ter-u16n_iso-8859-2", 110},
      {"Lat15-Terminus16.psf.gz", "ter-u16n_iso-8859-1", 140},
      {"Lat15-TerminusBold16.psf.gz", "ter-u16b_iso-8859-1", 140},
  };
  for (const auto& face : faces) {
    const SlotFont psf = read_font_file(installed(console_fonts / face.psf, "console-setup-linux"));
    const SlotFont bdf = read_font_file(bdf_of(folder, face.x_font));
    ASSERT_EQ(psf.height, bdf.height) << face.psf;
    std::size_t shared = 0;
    for (int c = 0; c < 256; ++c) {
      if (psf.lacking[static_cast<std::size_t>(c)] || bdf.lacking[static_cast<std::size_t>(c)])
        continue;
      ++shared;
      EXPECT_EQ(glyph(psf, c), glyph(bdf, c))
          << face.psf << " and " << face.x_font << " differ at '"
          << utf8_of(cp437_to_unicode(static_cast<std::uint8_t>(c))) << "'";
    }
    EXPECT_GE(shared, face.at_least) << face.psf;
  }
}

// The characters of the example that Lat2-Terminus16 has no glyph for are lacking,
// not drawn with whatever glyph stands at their code page 437 position.
TEST(DebianFonts, CharactersAConsoleFontLacksAreToldAsLackingOfTheText) {
  TempFolder folder("debian-lacking");
  std::filesystem::copy(installed(console_fonts / "Lat2-Terminus16.psf.gz", "console-setup-linux"),
                        folder / "lat2.psf.gz");
  folder.write("show.toml",
               "[scroller]\nfont = 3\n[font.3]\nheight = 16\nfile = \"lat2.psf.gz\"\n");
  folder.write("text.txt",
               "ABC \u2591\u2592\u2593\u2588 \u2665\u263A\u2190\u2192 \u00A3\u00A5 "
               "\u00BD \u03B1[END]");
  const BuiltShow built = build_show_folder(folder.path());
  const std::vector<Finding> findings = check_show(built.block, &built.sources);
  const auto lacks = std::ranges::find(findings, "font-lacks", &Finding::code);
  ASSERT_NE(lacks, findings.end()) << findings_as_text(findings, "f");
  EXPECT_NE(lacks->message.find("font 3 lacks \u263A \u2665 \u00A5 \u00BD \u2593 \u03B1 "
                                "(6 characters of the text)"),
            std::string::npos)
      << lacks->message;
  EXPECT_EQ(lacks->source->file, "show.toml");
  // The characters it has come through its table: the light shade is its own glyph, and the
  // lacking characters are all drawn with the font's replacement glyph (U+FFFD).
  const SlotFont font = read_font_file(folder / "lat2.psf.gz");
  EXPECT_NE(glyph(font, 0xB0), glyph(font, 0xB2));
  EXPECT_EQ(glyph(font, 0xB2), glyph(font, 0x03));
  EXPECT_NE(glyph(font, 0xB2), glyph(font, 0x3F));
}

// iso01.f16 is in ISO 8859-1 order: every Latin-1 character of code page 437 is drawn with the
// glyph at its Latin-1 position, read straight from the gzipped file.
TEST(DebianFonts, AGzippedFontInIsoOrderDrawsEveryLatin1CharacterWithItsOwnGlyph) {
  const std::filesystem::path path = installed(console_fonts / "iso01.f16.psf.gz", "console-data");
  const SlotFont font = read_font_file(path);
  const Gunzipped raw = gunzip(bytes_of(path), 1 << 20);
  ASSERT_FALSE(raw.fault);
  ASSERT_EQ(raw.bytes[3], 16);
  int checked = 0;
  for (char32_t c = 0x20; c < 0x100; ++c) {
    if (c >= 0x7F && c < 0xA0) continue;
    const std::optional<std::uint8_t> byte = unicode_to_cp437(c);
    if (!byte) continue;
    ++checked;
    const auto at = raw.bytes.begin() + 4 + static_cast<long>(16 * c);
    EXPECT_EQ(glyph(font, *byte), std::vector<std::uint8_t>(at, at + 16))
        << "'" << utf8_of(c) << "'";
    EXPECT_FALSE(font.lacking[*byte]) << utf8_of(c);
  }
  EXPECT_GE(checked, 150);
}

// A 512-glyph console font is read whole: the VGA face of 512 glyphs (Uni2) and of 256
// (Lat15) give the same glyph for every character both have, though at other positions.
TEST(DebianFonts, A512GlyphFontIsChosenFromThroughItsTable) {
  const SlotFont wide =
      read_font_file(installed(console_fonts / "Uni2-VGA16.psf.gz", "console-setup-linux"));
  const SlotFont narrow =
      read_font_file(installed(console_fonts / "Lat15-VGA16.psf.gz", "console-setup-linux"));
  std::size_t shared = 0;
  for (int c = 0; c < 256; ++c) {
    if (wide.lacking[static_cast<std::size_t>(c)] || narrow.lacking[static_cast<std::size_t>(c)])
      continue;
    // Latin-9 has no epsilon and no bullet operator: Lat15 draws them with its stand-ins, the
    // element sign and the middle dot.
    if (c == 0xEE || c == 0xF9) continue;
    ++shared;
    EXPECT_EQ(glyph(wide, c), glyph(narrow, c))
        << "'" << utf8_of(cp437_to_unicode(static_cast<std::uint8_t>(c))) << "'";
  }
  EXPECT_GT(shared, 200u);
}

// unifont's BDF: its wide glyphs are not needed, so it is taken; the one glyph of code page
// 437 that is wide in it (the picture of NUL) is lacking, with the reason.
TEST(DebianFonts, UnifontIsTakenWhenTheGlyphsTheShowNeedsAre8Wide) {
  TempFolder folder("debian-unifont");
  const SlotFont font = read_font_file(bdf_of(folder, "unifont"));
  EXPECT_EQ(font.height, 16);
  EXPECT_EQ(characters(font.too_wide), "\u2400");
  EXPECT_EQ(characters(font.lacking), "\u2400");
  // A font too wide for the ASCII letters is refused, naming the glyph.
  const std::filesystem::path wide = bdf_of(folder, "9x15");
  testing::expect_error<FontFileError>([&] { read_font_file(wide); },
                                       "9 pixels wide; the show's glyphs are 8 wide");
}

// A BDF cut off anywhere is refused with the line where the file ends.
TEST(DebianFonts, ACutOffBdfIsRefusedWithTheLine) {
  TempFolder folder("debian-cut-bdf");
  const std::string bdf = text_of(bdf_of(folder, "ter-u16n_iso-8859-1"));
  const auto lines_in = [](const std::string& text) {
    return std::to_string(std::count(text.begin(), text.end(), '\n'));
  };
  const std::size_t middle = bdf.find("BITMAP", bdf.size() / 2) + 20;
  const std::string in_glyph = bdf.substr(0, bdf.find('\n', middle) + 1);
  const std::string before_end = bdf.substr(0, bdf.rfind("ENDFONT"));
  // A whole glyph gone: the file still ends properly, but has fewer glyphs than CHARS says.
  const std::size_t glyph_start = bdf.find("STARTCHAR", bdf.size() / 2);
  const std::size_t glyph_end = bdf.find("STARTCHAR", glyph_start + 1);
  const std::string one_missing = bdf.substr(0, glyph_start) + bdf.substr(glyph_end);
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {in_glyph, "f.bdf:" + lines_in(in_glyph) + ": the file ends inside glyph '"},
      {before_end, "f.bdf:" + lines_in(before_end) + ": the file ends without ENDFONT"},
      {one_missing, "glyphs, but the file has"},
  };
  for (const auto& c : cases) {
    testing::expect_error<FontFileError>(
        [&] { parse_font(std::vector<std::uint8_t>(c.text.begin(), c.text.end()), "f.bdf"); },
        c.message);
  }
}

// ---- MIDI -------------------------------------------------------------------------------------

// abc2midi writes the melody of a tune with accompaniment as track 2 and the chords and bass
// as track 3, which has more notes: the melody is chosen, and told with its name and sound.
TEST(DebianMidi, TheDefaultTrackOfAbcmidisExamplesIsTheirMelody) {
  TempFolder folder("debian-abc");
  for (const char* example : {"araber", "baym_rebin", "coleraine", "dergasn"}) {
    const tunes::ImportedTune tune = tunes::load_tune_file(midi_of(folder, example));
    ASSERT_FALSE(tune.report.empty());
    EXPECT_TRUE(tune.report[0].starts_with("took track 2 of "))
        << example << ": " << tune.report[0];
    EXPECT_NE(tune.report[0].find("as the melody"), std::string::npos) << tune.report[0];
  }
  const tunes::ImportedTune araber = tunes::load_tune_file(folder / "araber.mid");
  EXPECT_NE(
      araber.report[0].find(
          "\"Araber tants  [D]\" (channel 1, Acoustic Guitar (steel)) as the melody, the voice "
          "most often on top (at 190 of its 190 notes"),
      std::string::npos)
      << araber.report[0];
}

// On the openttd-openmsx tunes the melody is a line above the bass: never a track whose notes
// lie lower on average than the file's other candidate tracks'.
TEST(DebianMidi, TheOpenmsxTunesEachGetATrackAndFitAShow) {
  installed(openmsx, "openttd-openmsx");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(openmsx)) {
    if (entry.path().extension() != ".mid") continue;
    ++files;
    const tunes::ImportedTune tune = tunes::load_tune_file(entry.path());
    ASSERT_FALSE(tune.report.empty()) << entry.path();
    EXPECT_TRUE(tune.report[0].starts_with("took track ")) << tune.report[0];
    EXPECT_LE(tune.tune.notes.size(), max_song_notes) << entry.path();
    ShowBlock block = make_reference_block();
    EXPECT_NO_THROW(tunes::write_song(block, tune.tune)) << entry.path();
  }
  EXPECT_GT(files, 30);
}

// planetblupi's tunes are longer than a show holds: the folder builds with the beginning that
// fits, cut where a note ends, and says how much it kept; max_seconds cuts earlier.
TEST(DebianMidi, ALongTuneBuildsIntoAShowCutWithAWarning) {
  TempFolder folder("debian-long-tune");
  std::filesystem::copy(installed(blupi / "music005.mid", "planetblupi-music-midi"),
                        folder / "song.mid");
  folder.write("show.toml", "[music]\ntune = \"song.mid\"\n");
  const BuiltShow whole = build_show_folder(folder.path());
  const auto song = whole.block.song();
  const unsigned count = song[20] | song[21] << 8;
  EXPECT_GT(count, 2400u);
  EXPECT_LE(count, max_song_notes);
  // Told by check, and so by build, at the tune file.
  const auto cut_of = [](const BuiltShow& built) {
    const std::vector<Finding> findings = check_show(built.block, &built.sources);
    EXPECT_FALSE(has_errors(findings)) << findings_as_text(findings, "f");
    const auto cut = std::ranges::find(findings, "tune-cut", &Finding::code);
    return cut == findings.end() ? std::string("(not cut)")
                                 : cut->source->file + ": " + cut->message;
  };
  const std::string whole_cut = cut_of(whole);
  EXPECT_TRUE(whole_cut.starts_with("song.mid: kept the first " + std::to_string(count) + " of "))
      << whole_cut;
  EXPECT_TRUE(whole_cut.ends_with("(a show holds at most 2491 notes)")) << whole_cut;

  folder.write("show.toml", "[music]\ntune = \"song.mid\"\nmax_seconds = 20\n");
  const std::string short_cut = cut_of(build_show_folder(folder.path()));
  EXPECT_TRUE(short_cut.ends_with("(max_seconds 20)")) << short_cut;

  // The tune command cuts alike, and --wav works on the whole file.
  const auto wav =
      testing::run_marquee("tune '" + (folder / "song.mid").string() + "' --max-notes 100 --wav '" +
                           (folder / "song.wav").string() + "'");
  EXPECT_EQ(wav.exit_code, 0) << wav.output;
  EXPECT_NE(
      wav.output.find("warning: " + (folder / "song.mid").string() + ": kept the first 100 of "),
      std::string::npos)
      << wav.output;
  EXPECT_TRUE(std::filesystem::exists(folder / "song.wav"));
}

// A gzipped MIDI file is read as the MIDI file it holds.
TEST(DebianMidi, AGzippedMidiFileIsRead) {
  TempFolder folder("debian-gz-midi");
  const std::filesystem::path midi = midi_of(folder, "araber");
  ASSERT_EQ(testing::run_command("gzip -k '" + midi.string() + "'").exit_code, 0);
  const tunes::ImportedTune plain = tunes::load_tune_file(midi);
  const tunes::ImportedTune packed = tunes::load_tune_file(folder / "araber.mid.gz");
  EXPECT_EQ(packed.tune.notes, plain.tune.notes);
}

}  // namespace
}  // namespace marquee
