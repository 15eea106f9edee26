// Pictures of any size and format: read through their libraries, resized in linear light to
// the show's 4:3 screen, laid over the folder's background where transparent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <gif_lib.h>
#include <jpeglib.h>
#include <webp/encode.h>

#include "authoring/picture_file.hpp"
#include "authoring/picture_fit.hpp"
#include "authoring/quantise.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "support/command.hpp"
#include "support/errors.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

using testing::TempFolder;
using Rgba = std::array<std::uint8_t, 4>;
using Painter = std::function<Rgba(int x, int y)>;

PictureImage painted(int width, int height, const Painter& paint) {
  PictureImage image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgba p = paint(x, y);
      image.rgba.insert(image.rgba.end(), p.begin(), p.end());
    }
  }
  note_transparency(image);
  return image;
}

Rgba at(const std::vector<std::uint8_t>& rgba, int x, int y) {
  const std::size_t i = (static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

constexpr Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
    clear{255, 255, 255, 0};
constexpr std::array<std::uint8_t, 3> green{0, 255, 0};
constexpr Rgba shown_green{0, 255, 0, 255};

// Where each fit puts a picture's parts on the 320 x 200 screen, which shows at 4:3: a square
// picture is 240 pixels wide there and 200 tall, or 320 wide and 267 tall.
TEST(PictureFit, EachFitKeepsOrGivesUpTheAspectOnTheFourByThreeScreen) {
  // A square with a red band over its top tenth, the rest blue.
  const PictureImage square = painted(400, 400, [](int, int y) { return y < 40 ? red : blue; });
  // 4:3, like the screen: left half red, right half blue.
  const PictureImage four_three =
      painted(640, 480, [](int x, int) { return x < 320 ? red : blue; });
  const struct {
    const char* what;
    const PictureImage& image;
    PictureFit fit;
    std::vector<std::pair<std::array<int, 2>, Rgba>> pixels;
  } cases[] = {
      {"4:3 fills the screen whatever the fit",
       four_three,
       PictureFit::contain,
       {{{158, 100}, red}, {{161, 100}, blue}, {{0, 0}, red}, {{319, 199}, blue}}},
      {"4:3 under cover", four_three, PictureFit::cover, {{{158, 0}, red}, {{161, 199}, blue}}},
      {"a square contained: 240 pixels wide, centred, the background beside it",
       square,
       PictureFit::contain,
       {{{38, 100}, shown_green},
        {{42, 100}, blue},
        {{277, 100}, blue},
        {{281, 100}, shown_green},
        {{160, 0}, red},
        {{160, 16}, red},
        {{160, 25}, blue}}},
      {"a square covering the screen: a sixth of its height cut off, its red band with it",
       square,
       PictureFit::cover,
       {{{0, 0}, blue}, {{160, 0}, blue}, {{319, 199}, blue}}},
      {"a square stretched over the screen: the band is the top 20 rows",
       square,
       PictureFit::stretch,
       {{{0, 0}, red}, {{319, 16}, red}, {{160, 25}, blue}}},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> out = fit_picture(c.image, c.fit, green);
    ASSERT_EQ(out.size(), 64000u * 4);
    for (const auto& [place, colour] : c.pixels) {
      EXPECT_EQ(at(out, place[0], place[1]), colour)
          << c.what << ": pixel " << place[0] << ", " << place[1];
    }
  }
}

// Black and white columns halved to grey: the mean of the light, sRGB 188, not of the numbers
// (128), which would darken every fine detail; and light over the background the same way.
TEST(PictureFit, ResizingAndTransparencyMixLightNotNumbers) {
  const PictureImage columns = painted(640, 200, [](int x, int) {
    return x % 2 ? white : Rgba{0, 0, 0, 255};
  });
  const std::vector<std::uint8_t> halved = fit_picture(columns, PictureFit::stretch, green);
  for (const int x : {10, 160, 300}) {
    const Rgba p = at(halved, x, 100);
    EXPECT_NEAR(p[0], 188, 2) << x;
    EXPECT_EQ(p[0], p[1]);
  }
  // At the show's size nothing is resized: opaque pixels stay exactly as they are, transparent
  // ones take the background, half-transparent white over black is the same grey.
  const PictureImage show_size = painted(320, 200, [](int x, int) {
    return x < 100 ? clear : x < 200 ? Rgba{255, 255, 255, 128} : Rgba{1, 2, 3, 255};
  });
  const std::vector<std::uint8_t> laid = over_background(show_size, {0, 0, 0});
  EXPECT_EQ(at(laid, 50, 50), (Rgba{0, 0, 0, 255}));
  EXPECT_NEAR(at(laid, 150, 50)[0], 188, 2);
  EXPECT_EQ(at(laid, 250, 50), (Rgba{1, 2, 3, 255}));
  EXPECT_EQ(fit_picture(show_size, PictureFit::cover, {0, 0, 0}), laid);
}

// ---- the formats, written by their own libraries ----------------------------------------------

std::vector<std::uint8_t> jpeg_of(const PictureImage& image, int orientation = 0) {
  jpeg_compress_struct jpeg{};
  jpeg_error_mgr errors{};
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&jpeg, &buffer, &size);
  jpeg.image_width = static_cast<JDIMENSION>(image.width);
  jpeg.image_height = static_cast<JDIMENSION>(image.height);
  jpeg.input_components = 4;
  jpeg.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, 95, TRUE);
  jpeg_start_compress(&jpeg, TRUE);
  if (orientation != 0) {
    // EXIF as a camera writes it: a big-endian TIFF header and one IFD entry, the orientation.
    const std::uint8_t exif[] = {
        'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
        8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<std::uint8_t>(orientation),
        0,   0,   0,   0,    0,    0};
    jpeg_write_marker(&jpeg, JPEG_APP0 + 1, exif, sizeof exif);
  }
  while (jpeg.next_scanline < jpeg.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(image.rgba.data() + std::size_t{jpeg.next_scanline} *
                                                     static_cast<std::size_t>(image.width) * 4);
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

std::vector<std::uint8_t> webp_of(const PictureImage& image) {
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height,
                                                  image.width * 4, &output);
  std::vector<std::uint8_t> bytes(output, output + size);
  WebPFree(output);
  return bytes;
}

// A GIF of two colours, red and blue, index 2 transparent, its one frame `inset` pixels in from
// every edge of its screen.
void write_gif(const std::filesystem::path& path, int width, int height, int inset,
               const Painter& paint) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  GifColorType colours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 0}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, width, height, 2, 0, map);
  GraphicsControlBlock control{};
  control.TransparentColor = 2;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  EGifPutImageDesc(gif, inset, inset, width - 2 * inset, height - 2 * inset, false, nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(width - 2 * inset));
  for (int y = inset; y < height - inset; ++y) {
    for (int x = inset; x < width - inset; ++x) {
      const Rgba p = paint(x, y);
      line[static_cast<std::size_t>(x - inset)] = p[3] == 0 ? 2 : p == red ? 0 : 1;
    }
    EGifPutLine(gif, line.data(), static_cast<int>(line.size()));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

// Each format read as it was written: size, colours, and the transparency of WebP and GIF.
TEST(PictureFormats, JpegWebpAndGifAreReadWithTheirSizeAndTransparency) {
  TempFolder folder("picture-formats");
  const Painter halves = [](int x, int y) { return y < 10 ? clear : x < 320 ? red : blue; };
  const PictureImage picture = painted(640, 480, halves);
  PictureImage opaque = picture;
  for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
  folder.write("photo.jpg", jpeg_of(opaque));
  folder.write("art.webp", webp_of(picture));
  write_gif(folder / "icon.gif", 640, 480, 20, halves);
  const struct {
    const char* file;
    const char* format;
    bool transparent;
    std::vector<std::pair<std::array<int, 2>, Rgba>> pixels;
  } cases[] = {
      {"photo.jpg", "JPEG", false, {{{100, 100}, red}, {{500, 400}, blue}}},
      {"art.webp", "WebP", true, {{{100, 5}, clear}, {{100, 100}, red}, {{500, 400}, blue}}},
      {"icon.gif",
       "GIF",
       true,
       {{{5, 100}, {0, 0, 0, 0}},
        {{100, 5}, {0, 0, 0, 0}},
        {{100, 15}, {0, 0, 0, 0}},
        {{100, 100}, red},
        {{500, 400}, blue}}},
  };
  for (const auto& c : cases) {
    const PictureImage read = read_picture_file(folder / c.file);
    EXPECT_STREQ(read.format, c.format);
    EXPECT_EQ(read.width, 640) << c.file;
    EXPECT_EQ(read.height, 480) << c.file;
    EXPECT_EQ(read.has_transparency, c.transparent) << c.file;
    for (const auto& [place, colour] : c.pixels) {
      const std::size_t i = (static_cast<std::size_t>(place[1]) * 640 + place[0]) * 4;
      const Rgba got{read.rgba[i], read.rgba[i + 1], read.rgba[i + 2], read.rgba[i + 3]};
      // A transparent pixel has no colour to speak of.
      for (std::size_t k = colour[3] == 0 ? 3 : 0; k < 4; ++k) {
        // JPEG is lossy: a few steps off is its own.
        EXPECT_NEAR(got[k], colour[k], 8) << c.file << " pixel " << place[0] << ", " << place[1];
      }
    }
  }
  // A camera's photo is turned upright as its EXIF orientation says: 6, a quarter clockwise,
  // brings the red left half to the top.
  const PictureImage halves_only = painted(64, 48, [](int x, int) { return x < 32 ? red : blue; });
  const struct {
    int orientation, width;
    std::array<int, 2> red_at, blue_at;
  } turns[] = {{1, 64, {5, 24}, {60, 24}}, {3, 64, {60, 24}, {5, 24}}, {6, 48, {24, 5}, {24, 60}},
               {8, 48, {24, 60}, {24, 5}}, {2, 64, {60, 24}, {5, 24}}, {5, 48, {24, 5}, {24, 60}}};
  for (const auto& t : turns) {
    folder.write("turned.jpg", jpeg_of(halves_only, t.orientation));
    const PictureImage turned = read_picture_file(folder / "turned.jpg");
    ASSERT_EQ(turned.width, t.width) << t.orientation;
    const auto red_of = [&](std::array<int, 2> p) {
      return turned.rgba[(static_cast<std::size_t>(p[1]) * static_cast<std::size_t>(turned.width) +
                          static_cast<std::size_t>(p[0])) *
                         4];
    };
    EXPECT_GT(red_of(t.red_at), 200) << t.orientation;
    EXPECT_LT(red_of(t.blue_at), 50) << t.orientation;
  }

  std::vector<std::uint8_t> cut = jpeg_of(opaque);
  cut.resize(cut.size() / 3);
  folder.write("cut.jpg", cut);
  std::vector<std::uint8_t> broken = webp_of(picture);
  broken.resize(40);
  folder.write("cut.webp", broken);
  folder.write("cut.gif", std::string("GIF89a\x80\x02"));
  write_gif(folder / "long.gif", 16385, 2, 0, [](int, int) { return red; });
  // A JPEG cut short reads on as libjpeg reads it, with a word of warning.
  const PictureImage cut_jpeg = read_picture_file(folder / "cut.jpg");
  ASSERT_EQ(cut_jpeg.warnings.size(), 1u);
  EXPECT_NE(cut_jpeg.warnings[0].find("cut.jpg: the JPEG is damaged, read as far as it goes"),
            std::string::npos)
      << cut_jpeg.warnings[0];
  folder.write("bad.jpg", std::string("\xFF\xD8\xFF\xE0 not really"));
  for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"bad.jpg", "bad.jpg: corrupt JPEG: "},
           {"cut.webp", "cut.webp: the WebP is cut off"},
           {"cut.gif", "cut.gif: cannot be read as GIF: "},
           {"long.gif",
            "long.gif: 16385 x 2 pixels is too large a picture (at most 16384 "
            "pixels a side and 40 million in all)"}}) {
    const std::filesystem::path file = folder / name;
    testing::expect_error<PictureFileError>([&] { read_picture_file(file); }, message);
  }
}

// The folder's side: fit and background in show.toml or --fit on the command line, what the
// summary says, and what is refused.
TEST(PictureFormats, AFolderFitsItsPictureToTheScreen) {
  TempFolder folder("picture-fit-folder");
  const PictureImage photo = painted(640, 480, [](int x, int) { return x < 320 ? red : blue; });
  folder.write("picture.jpg", jpeg_of(photo));
  const PictureImage with_alpha =
      painted(400, 400, [](int x, int) { return x < 200 ? clear : red; });
  folder.write("logo.webp", webp_of(with_alpha));

  folder.write("show.toml", "[picture]\nfile = \"picture.jpg\"\n");
  testing::expect_error<FolderError>(
      [&] { build_show_folder(folder.path()); },
      "picture.jpg: 640 x 480 pixels; the picture must be 320 x 200, or [picture] fit");
  FolderOptions cover;
  cover.fit = PictureFit::cover;
  BuiltShow built = build_show_folder(folder.path(), cover);
  EXPECT_NE(std::ranges::find(built.notes,
                              "picture.jpg: 640 x 480 JPEG fitted (cover) to the 4:3 screen, 320 x "
                              "200 pixels of 5:6"),
            built.notes.end());
  const auto colour_at = [](const BuiltShow& b, int x, int y) {
    const std::uint8_t e = b.block.picture_pixels()[static_cast<std::size_t>(y * 320 + x)];
    const auto palette = b.block.picture_palette();
    return Rgb6{palette[3u * e], palette[3u * e + 1], palette[3u * e + 2]};
  };
  EXPECT_EQ(colour_at(built, 10, 100), (Rgb6{63, 0, 0}));
  EXPECT_EQ(colour_at(built, 310, 100), (Rgb6{0, 0, 63}));

  // show.toml's fit stands over --fit; the transparent half takes the background.
  folder.write("show.toml",
               "[picture]\nfile = \"logo.webp\"\nfit = \"contain\"\nbackground = [0, 20, 0]\n");
  built = build_show_folder(folder.path(), cover);
  EXPECT_EQ(colour_at(built, 10, 100), (Rgb6{0, 20, 0}));   // beside the picture
  EXPECT_EQ(colour_at(built, 100, 100), (Rgb6{0, 20, 0}));  // its transparent half
  EXPECT_EQ(colour_at(built, 250, 100), (Rgb6{63, 0, 0}));

  for (const auto& [setting, message] : std::vector<std::pair<std::string, std::string>>{
           {"fit = \"fill\"", "picture.fit must be \"cover\", \"contain\" or \"stretch\""},
           {"fit = \"cover\"\nbackground = [0, 64, 0]",
            "picture.background component must be a whole number from 0 to 63"},
           {"fit = \"cover\"\nbackground = \"black\"",
            "picture.background is [red, green, blue], 0..63 each"}}) {
    folder.write("show.toml", "[picture]\nfile = \"logo.webp\"\n" + setting + "\n");
    testing::expect_error<FolderError>([&] { build_show_folder(folder.path()); }, message);
  }

  folder.write("show.toml", "[picture]\nfile = \"picture.jpg\"\n");
  const testing::CommandResult r = testing::run_marquee(
      "build " + folder.path().string() + " --fit stretch -o " + (folder / "show.blk").string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("fitted (stretch)"), std::string::npos) << r.output;
  const testing::CommandResult bad =
      testing::run_marquee("build " + folder.path().string() + " --fit fill -o -");
  EXPECT_EQ(bad.exit_code, 2) << bad.output;
}

}  // namespace
}  // namespace marquee
