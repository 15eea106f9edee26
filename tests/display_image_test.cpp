#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/machine.hpp"
#include "kit/display_image.hpp"
#include "support/golden_image.hpp"

namespace marquee {
namespace {

TEST(DisplayImage, DacComponentsScaleToEightBits) {
  EXPECT_EQ(dac_to_8bit(0), 0);
  EXPECT_EQ(dac_to_8bit(63), 255);
  EXPECT_EQ(dac_to_8bit(42), 170);
  EXPECT_EQ(dac_to_8bit(21), 85);
  EXPECT_EQ(dac_to_8bit(1), 4);
}

TEST(DisplayImage, PowerOnTextScreen) {
  Machine pc;
  RgbImage image;
  render_display(pc.display(), image);
  EXPECT_EQ(image.width, 720);
  EXPECT_EQ(image.height, 400);
  testing::expect_golden_image("power-on-text-screen", image);
}

TEST(DisplayImage, GraphicsThroughTheDacAndBlankedAsBlack) {
  Machine pc;
  pc.bios_set_video_mode(0x13);
  std::vector<std::uint8_t> pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i % 320);
  pc.write_memory(FarPtr{0xA000, 0}, pixels);
  RgbImage image;
  render_display(pc.display(), image);
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.pixel_aspect_x * 6, image.pixel_aspect_y * 5);
  testing::expect_golden_image("default-palette-bars", image);

  pc.out(0x3C4, 1);
  pc.out(0x3C5, 0x21);  // display off
  render_display(pc.display(), image);
  EXPECT_TRUE(std::ranges::all_of(image.rgb, [](std::uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace marquee
