#include "scroller/glyphs.hpp"

namespace marquee {

void setup_font(Show&) {}
void render_glyph(Show&, std::uint8_t) {}
void apply_gradient(Show&, std::uint16_t) {}

}  // namespace marquee
