// Golden images: expected pictures kept as PNG in tests/golden, compared by their pixels. On a
// mismatch the actual picture is written beside the golden one as NAME.ACTUAL.png; with
// MARQUEE_REBASELINE=1 in the environment the golden picture itself is rewritten instead.
#pragma once

#include <string>

#include "kit/display_image.hpp"
#include "support/golden.hpp"

namespace marquee::testing {

// Passes when `actual` has the same size and pixels as the golden PNG tests/golden/<name>.png;
// otherwise writes <name>.ACTUAL.png beside it.
void expect_golden_image(const std::string& name, const RgbImage& actual);

}  // namespace marquee::testing
