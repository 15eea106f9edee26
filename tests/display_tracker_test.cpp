// What the window shows: the display image of each retrace with the parts that changed, and the
// sharp-bilinear scaling of it into the window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/run_options.hpp"
#include "kit/display_image.hpp"
#include "kit/headless_run.hpp"
#include "machine/machine.hpp"
#include "showfiles/builtin_show.hpp"
#include "support/window_follower.hpp"
#include "window/display_tracker.hpp"
#include "window/presenter.hpp"
#include "window/scaling.hpp"

namespace marquee {
namespace {

using testing::full_conversion;

bool covers(const DirtyRegion& dirty, int x, int y) {
  return std::ranges::any_of(dirty.rects, [&](const PixelRect& r) {
    return x >= r.x && x < r.right() && y >= r.y && y < r.bottom();
  });
}

// Every pixel that differs between the two images lies in a dirty rectangle, and the rectangles
// neither overlap nor stray from the tiles of the changes.
void expect_changes_covered(const XrgbImage& before, const XrgbImage& after,
                            const DirtyRegion& dirty) {
  for (int y = 0; y < after.height; ++y) {
    for (int x = 0; x < after.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * after.width + x;
      if (after.pixels[at] != before.pixels[at]) {
        ASSERT_TRUE(covers(dirty, x, y)) << x << "," << y;
      }
    }
  }
  for (std::size_t i = 0; i < dirty.rects.size(); ++i) {
    for (std::size_t j = i + 1; j < dirty.rects.size(); ++j) {
      const PixelRect& a = dirty.rects[i];
      const PixelRect& b = dirty.rects[j];
      EXPECT_TRUE(a.right() <= b.x || b.right() <= a.x || a.bottom() <= b.y || b.bottom() <= a.y);
    }
  }
}

void set_dac(Machine& pc, std::uint8_t entry, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  pc.out(0x3C8, entry);
  pc.out(0x3C9, r);
  pc.out(0x3C9, g);
  pc.out(0x3C9, b);
}

TEST(DisplayTracker, ReportsTheTilesThatChangedAndRendersLikeTheFrames) {
  Machine pc;
  DisplayTracker tracker;
  const auto check = [&](const char* what, int rects, PixelRect bounds) -> const DirtyRegion& {
    const XrgbImage before = tracker.image();
    const DirtyRegion& dirty = tracker.update(pc.display());
    const XrgbImage expected = full_conversion(pc.display());
    EXPECT_EQ(tracker.image().pixels, expected.pixels) << what;
    EXPECT_EQ(static_cast<int>(dirty.rects.size()), rects) << what;
    EXPECT_EQ(dirty.bounds, bounds) << what;
    if (before.width == expected.width) {
      expect_changes_covered(before, tracker.image(), dirty);
      // What a window draws again holds every change too, inside the tiles.
      DirtyRegion drawn{dirty.changed, {}, dirty.bounds};
      expect_changes_covered(before, tracker.image(), drawn);
      for (const PixelRect& r : dirty.changed) {
        EXPECT_TRUE(std::ranges::any_of(dirty.rects, [&](const PixelRect& tile) {
          return bounding_union(tile, r) == tile;
        })) << what;
      }
    }
    return dirty;
  };
  check("power-on text screen", 1, {0, 0, 720, 400});
  check("nothing changed", 0, {});
  pc.write_memory_byte(FarPtr{0xB800, 2 * (80 * 3 + 10)}, 'X');  // row 3, column 10
  check("one character: its tile of 4 x 1 cells", 1, {72, 48, 36, 16});
  pc.bios_set_video_mode(0x13);
  check("mode 13h", 1, {0, 0, 320, 200});

  std::vector<std::uint8_t> picture(64000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i % 7);
  picture[199 * 320 + 319] = 200;  // the only pixel of colour 200
  pc.write_memory(FarPtr{0xA000, 0}, picture);
  check("a whole picture", 1, {0, 0, 320, 200});
  pc.write_memory(FarPtr{0xA000, 50 * 320 + 100}, std::vector<std::uint8_t>(40, 9));
  // The tiles, and within them only the pixels that changed for the window to draw again.
  const std::vector<PixelRect> run_changed{{100, 50, 40, 1}}, pixel_changed{{319, 199, 1, 1}};
  EXPECT_EQ(check("a run of pixels: its tiles", 1, {96, 48, 48, 8}).changed, run_changed);
  set_dac(pc, 200, 1, 2, 3);
  EXPECT_EQ(check("a colour that one pixel shows", 1, {304, 192, 16, 8}).changed, pixel_changed);
  set_dac(pc, 201, 4, 5, 6);
  check("a colour that no pixel shows", 0, {});
  // Chasing lights in the four corners: four tiles, not the whole picture.
  for (const int at : {0, 319, 199 * 320, 199 * 320 + 318}) {
    pc.write_memory_byte(FarPtr{0xA000, static_cast<std::uint16_t>(at)}, 50);
  }
  check("four corners", 4, {0, 0, 320, 200});
  // A band of rows across the picture is one rectangle.
  pc.write_memory(FarPtr{0xA000, 100 * 320}, std::vector<std::uint8_t>(320 * 16, 3));
  check("a band", 1, {0, 96, 320, 24});
  pc.out(0x3C4, 1);
  pc.out(0x3C5, 0x21);
  check("blanked", 1, {0, 0, 320, 200});
  pc.write_memory(FarPtr{0xA000, 0}, std::vector<std::uint8_t>(320, 1));
  check("drawn while blanked", 0, {});
  pc.out(0x3C5, 0x01);
  check("shown again", 1, {0, 0, 320, 200});
}

TEST(Scaling, FourThirdsFitsCentredInAnyWindow) {
  struct {
    int width, height;
    PixelRect fit;
  } const cases[] = {
      {640, 480, {0, 0, 640, 480}},   {1920, 1080, {240, 0, 1440, 1080}},
      {800, 800, {0, 100, 800, 600}}, {321, 240, {0, 0, 320, 240}},
      {1, 1, {0, 0, 1, 1}},           {0, 480, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_four_thirds(c.width, c.height), c.fit) << c.width;
}

TEST(Scaling, WholeMultiplesAreExactOtherwiseOnlySeamsBlend) {
  for (const auto& [source, target] :
       {std::pair{320, 1600}, std::pair{200, 1200}, std::pair{200, 480}, std::pair{720, 960},
        std::pair{400, 480}, std::pair{720, 640}}) {
    const std::vector<AxisTap> taps = sharp_bilinear_taps(source, target);
    ASSERT_EQ(static_cast<int>(taps.size()), target);
    int blended = 0;
    for (int i = 0; i < target; ++i) {
      const AxisTap& t = taps[static_cast<std::size_t>(i)];
      // The nearest source pixel, or the two around a seam.
      const int nearest = static_cast<int>((i + 0.5) * source / target);
      EXPECT_TRUE(t.first == nearest || t.second == nearest)
          << source << "->" << target << " " << i;
      EXPECT_TRUE(t.second == t.first || t.second == t.first + 1);
      EXPECT_LE(t.weight, 255);
      if (t.weight) ++blended;
      if (target % source == 0) {
        EXPECT_EQ(t.weight, 0) << source << "->" << target;
      }
    }
    // Enlarging: at most one blended target pixel per seam.
    if (target > source) {
      EXPECT_LE(blended, source - 1) << source << "->" << target;
    }
  }
}

TEST(Scaling, TheScalerRedrawsExactlyWhatAChangeAffects) {
  constexpr int sw = 32, sh = 20;
  std::vector<std::uint32_t> source(sw * sh);
  for (std::size_t i = 0; i < source.size(); ++i)
    source[i] = static_cast<std::uint32_t>(i * 2654435761u);
  for (const PixelRect target :
       {PixelRect{0, 0, 160, 120}, PixelRect{7, 3, 64, 48}, PixelRect{0, 0, 100, 75},
        PixelRect{0, 0, 24, 18}, PixelRect{3, 0, 128, 96}}) {
    SoftwareScaler scaler;
    const int pitch = target.right() + 5;
    std::vector<std::uint32_t> before(static_cast<std::size_t>(pitch) * (target.bottom() + 2), 7);
    scaler.configure(sw, sh, target);
    scaler.scale(source, target, before.data(), pitch);
    if (target.width == sw * 5) {
      for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
          ASSERT_EQ(before[static_cast<std::size_t>(y * pitch + x)],
                    source[static_cast<std::size_t>(y * sh / target.height * sw + x / 5)]);
        }
      }
    }
    // Every pixel is its taps' blend: along the row, then between the two rows.
    const std::vector<AxisTap> columns = sharp_bilinear_taps(sw, target.width);
    const std::vector<AxisTap> rows = sharp_bilinear_taps(sh, target.height);
    const auto along = [&](int row, int x) {
      const AxisTap& c = columns[static_cast<std::size_t>(x)];
      const std::uint32_t* in = &source[static_cast<std::size_t>(row * sw)];
      return blend_pixels(in[c.first], in[c.second], c.weight);
    };
    for (int y = 0; y < target.height; ++y) {
      const AxisTap& r = rows[static_cast<std::size_t>(y)];
      for (int x = 0; x < target.width; ++x) {
        const std::size_t at = static_cast<std::size_t>((target.y + y) * pitch + target.x + x);
        ASSERT_EQ(before[at], blend_pixels(along(r.first, x), along(r.second, x), r.weight))
            << target.width << ": " << x << "," << y;
      }
    }
    // Change a block of the source: the pixels that differ lie in affected(), and redrawing only
    // that gives the same as redrawing everything.
    std::vector<std::uint32_t> changed = source;
    const PixelRect block{10, 4, 5, 3};
    for (int y = block.y; y < block.bottom(); ++y) {
      for (int x = block.x; x < block.right(); ++x)
        changed[static_cast<std::size_t>(y * sw + x)] ^= 0x00FFFFFF;
    }
    std::vector<std::uint32_t> full = before, partial = before;
    scaler.scale(changed, target, full.data(), pitch);
    const PixelRect area = scaler.affected(block);
    scaler.scale(changed, area, partial.data(), pitch);
    EXPECT_EQ(partial, full) << target.width;
    for (int y = 0; y < target.bottom() + 2; ++y) {
      for (int x = 0; x < pitch; ++x) {
        const std::size_t i = static_cast<std::size_t>(y * pitch + x);
        if (full[i] != before[i]) {
          ASSERT_TRUE(x >= area.x && x < area.right() && y >= area.y && y < area.bottom())
              << target.width << ": " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace marquee

namespace marquee {
namespace {

TEST(DisplayTracker, ChangedTilesShowWhatAFullConversionShowsOverAWholeShow) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  {
    const std::unique_ptr<Presenter> presenter =
        Presenter::open({"tracker test", 2, false, RendererChoice::software});
    testing::expect_window_follows_whole_show(*presenter);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace marquee
