// Opening effects: what makes the DOS text screen disappear before graphics mode.
#pragma once

#include "player/show.hpp"

namespace marquee {

void opening_none(Show& show);
void slide_glyphs_right(Show& show);
void slide_glyphs_left(Show& show);

}  // namespace marquee
