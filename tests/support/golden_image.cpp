#include "support/golden_image.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "formats/png_file.hpp"

namespace marquee::testing {

void expect_golden_image(const std::string& name, const RgbImage& actual) {
  const std::string path = std::string(MARQUEE_GOLDEN_DIR) + "/" + name;
  const char* rebaseline = std::getenv("MARQUEE_REBASELINE");
  if (rebaseline && std::string(rebaseline) == "1") {
    write_png(path + ".png", actual);
    return;
  }
  RgbImage expected;
  try {
    expected = read_png(path + ".png");
  } catch (const ImageFileError& e) {
    ADD_FAILURE() << e.what() << " (run with MARQUEE_REBASELINE=1 to make it)";
    return;
  }
  if (expected.width == actual.width && expected.height == actual.height &&
      expected.rgb == actual.rgb) {
    return;
  }
  write_png(path + ".ACTUAL.png", actual);
  ADD_FAILURE() << name << ": the image differs from the golden one (" << actual.width << "x"
                << actual.height << " against " << expected.width << "x" << expected.height
                << "); actual image in " << path << ".ACTUAL.png";
}

}  // namespace marquee::testing
