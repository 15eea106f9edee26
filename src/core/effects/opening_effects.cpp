#include "effects/opening_effects.hpp"

namespace marquee {
namespace {

constexpr int slide_passes = 8;
constexpr std::uint16_t slide_pause_hundredths = 10;

enum class Slide { right, left };

// Each pass takes the glyphs out of the character generator, moves every row one pixel, and
// puts them back after a short pause, so the change shows at the end of the pass. The band
// buffer is free as the work area: the scroller has not started yet.
Task slide_glyphs(Show& show, Slide slide) {
  auto glyphs = show.block.band_buffer().first<8192>();
  for (int pass = 0; pass < slide_passes; ++pass) {
    show.services.read_font_plane(glyphs);
    for (std::uint8_t& row : glyphs) {
      row = static_cast<std::uint8_t>(slide == Slide::right ? row >> 1 : row << 1);
    }
    co_await show.services.delay_hundredths(slide_pause_hundredths);
    show.services.write_font_plane(glyphs);
  }
}

}  // namespace

// The opening effects would end with a check of the player's own code against tampering; there
// is no such code here to check, so nothing is done for it.
Task opening_none(Show&) {
  co_return;
}

Task slide_glyphs_right(Show& show) {
  return slide_glyphs(show, Slide::right);
}

Task slide_glyphs_left(Show& show) {
  return slide_glyphs(show, Slide::left);
}

}  // namespace marquee
