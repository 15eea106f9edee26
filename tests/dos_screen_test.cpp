// The DOS screen of --dos-screen: text files as DOS shows them, in code page 437.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.hpp"
#include "kit/display_image.hpp"
#include "support/golden_image.hpp"
#include "window/dos_screen.hpp"

namespace marquee {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// The characters of one screen row, trailing blanks dropped.
std::string row_of(const TextScreenCells& cells, int row) {
  std::string out;
  for (int column = 0; column < text_screen_columns; ++column) {
    out +=
        static_cast<char>(cells[2 * static_cast<std::size_t>(row * text_screen_columns + column)]);
  }
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

TEST(DosScreen, FilesAreShownAsDosShowsThem) {
  const std::string long_line(90, 'x');
  std::string many_lines;
  for (int i = 0; i < 30; ++i) many_lines += "line " + std::to_string(i) + "\n";
  struct {
    const char* what;
    std::string file;
    std::vector<std::string> rows;  // the first rows, in code page 437
  } const cases[] = {
      {"DOS line ends", "C:\\>dir\r\nhello\r\n", {"C:\\>dir", "hello"}},
      {"UTF-8 box drawing and accents",
       "┌─┐\n│é│\n└─┘",
       {"\xDA\xC4\xBF", "\xB3\x82\xB3", "\xC0\xC4\xD9"}},
      {"code page 437 bytes as they are",
       "\xC9\xCD\xBB\n\xBA\x01\xBA",
       {"\xC9\xCD\xBB", "\xBA\x01\xBA"}},
      {"tabs stop every 8 columns", "a\tb\n12345678\tc", {"a       b", "12345678        c"}},
      {"a lone carriage return goes back to column 0", "abc\rX", {"Xbc"}},
      {"Ctrl-Z ends the text",
       "abc\x1A"
       "def\nmore",
       {"abc", ""}},
      {"a byte order mark is skipped, a missing character is '?'", "\xEF\xBB\xBF€x", {"?x"}},
      {"the eighth note of UTF-8 is a glyph, not a carriage return",
       "a♪b",
       {"a\x0D"
        "b"}},
      {"lines are cut at 80 columns", long_line, {std::string(80, 'x')}},
      {"the glyphs of the control codes",
       "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂",
       {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15"
        "\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F\x7F"}},
      {"the upper half",
       "ÇüéâäàåçêëèïîìÄÅ\nαßΓπΣσµτΦΘΩδ∞φε∩\n≡±≥≤⌠⌡÷≈°∙·√ⁿ²■",
       {"\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
        "\xE0\xE1\xE2\xE3\xE4\xE5\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED\xEE\xEF",
        "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE"}},
      {"look-alike characters", "βμΩ", {"\xE1\xE6\xEA"}},
  };
  for (const auto& c : cases) {
    const TextScreenCells cells = decode_text_screen(bytes_of(c.file));
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
      EXPECT_EQ(row_of(cells, static_cast<int>(row)), c.rows[row]) << c.what << ", row " << row;
    }
    for (std::size_t i = 1; i < cells.size(); i += 2) ASSERT_EQ(cells[i], 0x07) << c.what;
  }

  const TextScreenCells cut = decode_text_screen(bytes_of(many_lines));
  EXPECT_EQ(row_of(cut, 24), "line 24");
  EXPECT_EQ(row_of(decode_text_screen({}), 0), "");
}

TEST(DosScreen, LoadedAsThePowerOnScreen) {
  const std::string file =
      "C:\\>type welcome.txt\n"
      "╔══════════════════════════════╗\n"
      "║  Grand opening on Saturday!  ║\n"
      "║  Prices you won't believe ♥  ║\n"
      "╚══════════════════════════════╝\n"
      "\n"
      "C:\\>show";
  Machine pc;
  pc.load_text_screen(decode_text_screen(bytes_of(file)));
  RgbImage image;
  render_display(pc.display(), image);
  testing::expect_golden_image("dos-screen-utf8", image);
}

TEST(DosScreen, FileErrorsNameTheFile) {
  const auto missing = std::filesystem::temp_directory_path() / "marquee-no-such-screen.txt";
  try {
    read_text_screen_file(missing);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  const auto big = std::filesystem::temp_directory_path() /
                   ("marquee-big-screen-" + std::to_string(getpid()) + ".txt");
  std::ofstream(big) << std::string((1 << 20) + 1, 'x');
  EXPECT_THROW(read_text_screen_file(big), std::runtime_error);
  std::filesystem::remove(big);
}

}  // namespace
}  // namespace marquee
