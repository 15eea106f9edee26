// Palette PNGs of display images: exact colours in the fewest bits a pixel.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/png_file.hpp"
#include "kit/display_image.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PalettePng, DecodesToTheImagesColoursInTheFewestBitsAPixel) {
  struct Case {
    const char* what;
    int width, height;
    int entries;  // pixel i shows entry (i * step) % entries, counting each row once
    int step;
    bool twin_colours;  // entries 2k and 2k + 1 hold the same colour
    int depth;          // the file's bits a pixel
    int aspect_x, aspect_y;
    int row_repeats = 1;  // each row shown this many times, as in a scaled frame
  };
  const Case cases[] = {
      {"one colour", 7, 3, 1, 1, false, 1, 1, 1},
      {"two colours", 9, 2, 2, 1, false, 1, 5, 6},
      {"three colours", 320, 200, 3, 1, false, 2, 5, 6},
      {"five colours, a row not a whole byte", 13, 5, 5, 3, false, 4, 20, 27},
      {"17 colours", 31, 17, 17, 1, false, 8, 1, 1},
      {"32 entries that show 16 colours", 64, 8, 32, 1, true, 4, 1, 1},
      {"all 256 entries", 256, 4, 256, 1, false, 8, 1, 1},
      {"15 entries spread over the palette", 5, 3, 256, 97, false, 4, 1, 1},
      // Entries first seen after repeated rows, a repeat after a single row, the last row repeated.
      {"rows shown four times, as in a scaled frame", 8, 13, 256, 1, false, 8, 5, 6, 4},
      {"rows shown twice over twins", 6, 6, 32, 5, true, 4, 1, 1, 2},
  };
  testing::TempFolder folder("palette-png");
  for (const Case& c : cases) {
    IndexedImage image;
    image.width = c.width;
    image.height = c.height;
    image.pixels.resize(static_cast<std::size_t>(c.width) * c.height);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const std::size_t row = i / c.width / c.row_repeats, column = i % c.width;
      image.pixels[i] = static_cast<std::uint8_t>((row * c.width + column) * c.step % c.entries);
    }
    for (int e = 0; e < 256; ++e) {
      const int colour = c.twin_colours ? e / 2 : e;
      image.palette[3 * e] = static_cast<std::uint8_t>(colour * 7);
      image.palette[3 * e + 1] = static_cast<std::uint8_t>(255 - colour);
      image.palette[3 * e + 2] = static_cast<std::uint8_t>(colour * 73);
    }
    const auto path = folder / "image.png";
    write_png(path, image, PixelAspect{c.aspect_x, c.aspect_y});
    RgbImage expected;
    indexed_to_rgb(image, expected);
    const RgbImage read = read_png(path);
    EXPECT_EQ(read.width, c.width) << c.what;
    EXPECT_EQ(read.height, c.height) << c.what;
    EXPECT_EQ(read.rgb, expected.rgb) << c.what;
    // IHDR's depth and colour type; pHYs's pixels per unit across and down.
    const std::vector<std::uint8_t> bytes = file_bytes(path);
    ASSERT_GT(bytes.size(), 26u) << c.what;
    EXPECT_EQ(bytes[24], c.depth) << c.what;
    EXPECT_EQ(bytes[25], 3) << c.what;  // a palette
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t phys = text.find("pHYs");
    ASSERT_NE(phys, std::string::npos) << c.what;
    EXPECT_EQ(bytes[phys + 7], c.aspect_y) << c.what;
    EXPECT_EQ(bytes[phys + 11], c.aspect_x) << c.what;
  }
}

TEST(PalettePng, AnUnwritableFileIsNamedInTheError) {
  IndexedImage image;
  image.width = image.height = 1;
  image.pixels = {0};
  try {
    write_png("/nonexistent-folder/frame.png", image, PixelAspect{}, "shown/frame.png");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("shown/frame.png"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace marquee
