// A small 4:3 picture of a show for file managers and catalogues: the display at a moment when
// the picture is in and the text has scrolled across the band, scaled down by averaging.
#pragma once

#include "kit/display_image.hpp"
#include "machine/clock.hpp"
#include "show/show_block.hpp"

namespace marquee {

// Six seconds in: past every opening and entrance effect of an ordinary show, with the band
// full of text.
inline constexpr Clock thumbnail_moment = 6 * second_cu;

// The display at the retrace of `at`, or, when the show has ended by then, the last picture it
// showed in graphics mode (the text screen if it never showed one); `width` x (3/4 `width`).
RgbImage show_thumbnail(const ShowBlock& block, int width, Clock at = thumbnail_moment);

// `image` (any 4:3 display) as `width` x `height` square pixels, each the average of the
// source area it covers.
RgbImage scale_by_area(const RgbImage& image, int width, int height);

}  // namespace marquee
