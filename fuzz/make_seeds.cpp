// Writes the seed corpora of the fuzz targets: the texts and shows that the tests play, and the
// hostile cases that the tests drive, in each target's input form; and for the readers of
// authoring input, the folders that extract makes of the built-in and the reference show, and
// the ROM fonts and the built-in show's picture as PNG files. tools/fuzz adds real files from
// Debian packages to the readers' seeds.
//   marquee-fuzz-seeds DIR   writes DIR/TARGET for every target
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/picture_file.hpp"
#include "authoring/show_folder.hpp"
#include "fuzz_input.hpp"
#include "showfiles/builtin_show.hpp"
#include "kit/display_image.hpp"
#include "formats/png_file.hpp"
#include "showfiles/show_file.hpp"

namespace {

using namespace marquee;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Both write_text_seeds and write_run_seeds walk this list by index, and the index ends up in the
// file names. An entry added in the middle therefore renumbers the seeds after it and pairs other
// texts with the effects and base shows in write_run_seeds. The last two entries are string
// literals joined over several lines; a comma between their lines would split them into separate
// texts.
const std::string_view texts[] = {
    "AB[[CD[END]",
    "[Tf 1]HI[END]",
    "[Ts 2][Td 1]GO[END]",
    "[Cc 1,32,47,0,3][END]",
    "[Pc 200,63,0,0][END]",
    "[Pr 200,1][END]",
    "[Tg 2,10,11,12,13,14,15,16,17][END]",
    "[Ti 4,100][END]",
    "[Tm 0,255,300,300,300,300,300,300][END]",
    "[M 2][END]",
    "[Sw 100][END]",
    "[x]Y[END]",
    "[Tz 5][END]",
    "[Enter][END]",
    "A[END]",
    "[[[Tf 2]x[E[END][END]",
    "[Cs 16,5][Cc 200,1,2,3,4][Cf 16,9][Cl 999,9][Cd 17,1][Ti 9,100][Tg 200][END]",
    "[Pr 250,10][Pr 0,0][Pr 256,1][END]",
    "[Tv 3]A[Tf 0]B[Tv 65535]C[Tv 31]D[END]",
    "[Ts 0]a[Ts 1]b[Ts 2]c[Ts 3]d[Ts 9999]e[Ts 65535]f[END]",
    "[Tc 300]x[Tc 0]y[Tf 255][Td 7]z[END]",
    "[Tl 65535][Tr 0]a[Tl 0][Tr 65535]b[Tt 9999][Tb 0][Tw 1]c[Tw 3][Tw 259][END]",
    "[Tg 8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18][Ti 8,250][END]",
    "[Cc 0,5,5,1,0][Cc 1,250,3,0,128][Cd 0,2][END]",
    "[M 0]a[M 1]b[M 258]c[M 2][END]",
    "[Sb 0]dark[Sb 256]light[Sw 0][END]",
    "[Tf 12345678]long[Pc 1,,2,3]empty[Tm 1,2]short",
    "[Ts 3]0:[Tf 0]Ag 1:[Tf 1]Ag 2:[Tf 2]Ag 3:[Tf 3]Ag [Td 1]x2[Tf 0]Ag[Td 0] [Tv 0]top"
    "[Ti 0,40]V0[Ti 5,40]D5[Tg 2,20,21,22,23,24,25,26,27]list[Ts 0]slow[END]",
    "[Ts 2][Tt 60][Tb 110][Tw 0]bounce [Tm 2,5,300,300,300,300,300,300]masked "
    "[Tl 40][Tr 280]window [Pc 9,63,63,0][Tc 9]yellow [Pr 9,1]back [Cc 3,1,15,0,2]cycle "
    "[Tw 3]up[Tw 3]down[Tw 4]still[Sb 0]dark[Sb 1]light[Sw 5]wait[Tw 1][END]",
};

// An ofstream creates the file but not its folder, so main makes the target folders before any
// writer runs. A file of the same name is replaced.
void write(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Only whole copies of the piece are added, so no command is cut in two: a piece of 6 characters
// and a length of 20 give 18 characters. The piece must not be empty, or the text would never grow
// and the loop never end.
std::string repeated(std::string_view piece, std::size_t length) {
  std::string text;
  while (text.size() + piece.size() <= length) text += piece;
  return text;
}

void write_loader_seeds(const fs::path& dir) {
  const ShowBlock block = make_reference_block();
  const auto image = block.image();
  write(dir / "image", Bytes(image.begin(), image.end()));
  // The same show without the bytes ahead of its first field, which is also the form that the
  // build command writes.
  write(dir / "block", Bytes(image.begin() + ShowBlock::first_field, image.end()));
  // The image goes in at exe_block_origin, behind a header that is zero except for its signature.
  // A field at offset x of the image is thus at exe_block_origin + x of the file.
  Bytes exe(exe_block_origin, 0);
  exe[0] = 'M', exe[1] = 'Z';
  exe.insert(exe.end(), image.begin(), image.end());
  write(dir / "executable", exe);
  // One byte more than the seed before, so the pair differs in length alone.
  exe.push_back(0);
  write(dir / "executable-longer", exe);
  // Has the signature but ends long before the place where a block would start.
  write(dir / "executable-short", bytes_of("MZ short"));
  write(dir / "not-a-show", bytes_of("not a show"));
}

void write_text_seeds(const fs::path& dir) {
  int n = 0;
  for (const std::string_view text : texts)
    write(dir / ("text-" + std::to_string(n++)), bytes_of(text));
  // These three fill the whole text size of the target and hold no [END]: one has commands without
  // a character to show, one has waits, and one has characters without a command.
  write(dir / "only-commands", bytes_of(repeated("[Tc 1]", fuzz::text_bytes)));
  write(dir / "waits", bytes_of(repeated("[Sw 9999]", fuzz::text_bytes)));
  write(dir / "no-end-marker", Bytes(fuzz::text_bytes, 'A'));
}

void write_run_seeds(const fs::path& dir) {
  using fuzz::Base;
  using fuzz::RunInputWriter;
  int n = 0;
  // The counter is shared by all saves below, so the order of the calls decides the names: the
  // effects take run-0 to run-11, the 29 texts run-12 to run-40, and the hostile cases start at
  // run-42.
  const auto save = [&](const Bytes& input) { write(dir / ("run-" + std::to_string(n++)), input); };

  // Every effect in each role, on the test show, with a text of the tests.
  for (std::uint8_t effect = 0; effect <= 11; ++effect) {
    // Entrance and exit run through 0 to 11 in opposite directions while the opening repeats 0 to
    // 4. Effect 7, for example, gives opening 2, entrance 7, exit 4 and texts[7].
    save(RunInputWriter(Base::test_show, 40)
             .set_byte("opening_effect", static_cast<std::uint8_t>(effect % 5))
             .set_byte("entrance_effect", effect)
             .set_byte("exit_effect", static_cast<std::uint8_t>(11 - effect))
             .with_text(texts[effect % std::size(texts)]));
  }
  // The base changes with each text, so neighbouring texts run on different shows: texts[5] goes
  // with base value 1, texts[6] with 2.
  for (std::size_t t = 0; t < std::size(texts); ++t) {
    save(RunInputWriter(static_cast<Base>(t % 4), 120).with_text(texts[t]));
  }
  save(RunInputWriter(Base::builtin_show, 200).with_text(""));

  // The hostile cases of the tests: extreme band, window and glyph values, cycling ranges with
  // equal ends in every slot, a song that claims 65535 notes, out-of-range fonts and patterns.
  save(RunInputWriter(Base::test_show, 60)
           .set_word("band_y", 65535)
           .set_word("bounce_top", 65535)
           .set_word("bounce_bottom", 0)
           .set_byte("bounce_mode", 1)
           .set_word("window_left", 0)
           .set_word("window_right", 65535)
           .set_word("scroll_step", 65535)
           .set_word("column_counter", 0x7FFF)
           .with_text("[Tv 65535]x[Td 1][Tf 9]y[END]"));
  // One array serves as both the first and the last colour of the ranges, which makes the ends
  // equal in all sixteen slots.
  Bytes ends(16, 7), directions(16, 1), delays(16, 0);
  save(RunInputWriter(Base::test_show, 30)
           .set("cycle_first", ends)
           .set("cycle_last", ends)
           .set("cycle_direction", directions)
           .set("cycle_delay", delays)
           .with_text(""));
  const std::uint8_t hostile_note[4] = {255, 0xFF, 0xFF, 0xFF};
  save(RunInputWriter(Base::test_show_with_tune, 80)
           .set_word("song", 65535, 20)
           .set("song", hostile_note, 36)
           .with_text(""));
  const Bytes heights(16, 0xFF), ids(16, 0);
  save(RunInputWriter(Base::test_show, 50)
           .set("font_heights", heights)
           .set("font_bios_ids", ids)
           .set_word("gradient_pattern_table", 0xFFFF, 8)
           .set_byte("gradient_lengths", 255)
           .with_text("[Tf 0]a[Tf 1]b[Ti 4,0]c[Tg 0,1]d[END]"));
  const Bytes pairs = {0x02, 0xFF, 0x04, 0x0C, 0x05, 0xFF, 0x06, 0xFF, 0x04, 0xFF};
  save(RunInputWriter(Base::test_show, 10)
           .set_byte("opening_effect", 2)
           .set("plane2_access_pairs", pairs)
           .set("text_mode_pairs", pairs)
           .with_text(""));
  save(RunInputWriter(Base::test_show, 20)
           .set_byte("entrance_effect", 10)
           .set_word("text_index", 0x1234)
           .with_text(repeated("[Sw 9999]", fuzz::text_bytes)));
  // 256 colours of three bytes each. 0xFF lies above 63, the largest value of a six-bit DAC
  // component.
  Bytes bright(768, 0xFF);
  save(RunInputWriter(Base::test_show, 90)
           .set_byte("entrance_effect", 9)
           .set("picture_palette", bright)
           .with_text(repeated("[Tc 1]", fuzz::text_bytes)));
}

// show.toml, tune.toml and text.txt as extract writes them.
void write_folder_seeds(const fs::path& root) {
  const std::pair<const char*, ShowBlock> shows[] = {{"builtin", make_builtin_show()},
                                                     {"reference", make_reference_block()}};
  for (const auto& [name, block] : shows) {
    for (const ExtractedFile& file : extract_show_folder(block).files) {
      // A file with another name gets no target and is passed over; pictures and fonts are seeded
      // by write_png_seeds instead.
      const char* target = file.name == show_file_name ? "show_toml"
                           : file.name == "tune.toml"  ? "tune_toml"
                           : file.name == "text.txt"   ? "text_file"
                                                       : nullptr;
      // The show's name in front keeps the two shows apart, as both have files of the same names.
      if (target) write(root / target / (std::string(name) + "-" + file.name), file.bytes);
    }
  }
}

// The ROM fonts as PNG grids, and the built-in show's picture indexed and in true colour.
void write_png_seeds(const fs::path& root) {
  for (const int height : {8, 14, 16}) {
    std::ifstream in(
        fs::path(MARQUEE_ASSETS_DIR) / "fonts" / ("rom-8x" + std::to_string(height) + ".bin"),
        std::ios::binary);
    // The extra parentheses around the first iterator make this a variable; without them the line
    // would declare a function.
    const Bytes font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Sixteen glyphs of 8 pixels across and sixteen down: height 14 gives 128 x 224. It starts all
    // black, so only the set bits need drawing.
    RgbImage grid{128, 16 * height, Bytes(std::size_t{128} * 16 * height * 3, 0)};
    // The double bound lets a short font file leave its last glyphs black, and keeps a long one
    // from writing past the 256th glyph.
    for (std::size_t i = 0; i < font.size() && i < std::size_t{256} * height; ++i) {
      const std::size_t glyph = i / height, row = i % height;
      // The division comes first and gives the glyph's line in the grid. With height 16, byte 1043
      // is row 3 of glyph 65, so y is 4 * 16 + 3 = 67 and x0 is 1 * 8 = 8.
      const std::size_t y = glyph / 16 * height + row, x0 = glyph % 16 * 8;
      for (std::size_t bit = 0; bit < 8; ++bit) {
        // The highest bit is the leftmost pixel of the row.
        if (font[i] & (0x80 >> bit)) {
          std::fill_n(&grid.rgb[(y * 128 + x0 + bit) * 3], 3, std::uint8_t{255});
        }
      }
    }
    write_png(root / "font_grid" / ("rom-8x" + std::to_string(height) + ".png"), grid);
  }
  const ShowBlock show = make_builtin_show();
  const auto pixels = show.picture_pixels();
  const auto palette = show.picture_palette();
  write(root / "picture" / "builtin-indexed.png", encode_indexed_png(pixels, palette, 320, 200));
  RgbImage rgb{320, 200, Bytes(std::size_t{320} * 200 * 3)};
  for (std::size_t p = 0; p < pixels.size(); ++p) {
    // The palette holds three components per colour, so pixel value 255 reads entries 765 to 767.
    // The mask keeps the six bits of a DAC component before it is widened to eight.
    for (std::size_t k = 0; k < 3; ++k)
      rgb.rgb[p * 3 + k] = dac_to_8bit(palette[pixels[p] * 3 + k] & 63);
  }
  write_png(root / "picture" / "builtin-rgb.png", rgb);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  // Must come before the writers, none of which makes a folder. Folders that exist already are
  // accepted, so a second run into the same DIR replaces the seeds by name.
  for (const char* target :
       {"loader", "run", "text", "show_toml", "tune_toml", "text_file", "font_grid", "picture"}) {
    fs::create_directories(root / target);
  }
  write_loader_seeds(root / "loader");
  write_text_seeds(root / "text");
  write_run_seeds(root / "run");
  // These two take the root because they serve several targets: the first fills show_toml,
  // tune_toml and text_file, the second font_grid and picture.
  write_folder_seeds(root);
  write_png_seeds(root);
  return 0;
}
