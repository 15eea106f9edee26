#include "effects/opening_effects.hpp"

namespace marquee {

void opening_none(Show&) {}
void slide_glyphs_right(Show&) {}
void slide_glyphs_left(Show&) {}

}  // namespace marquee
