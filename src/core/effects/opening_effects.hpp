// Opening effects: what makes the DOS text screen disappear before graphics mode.
#pragma once

#include "show/show.hpp"

namespace marquee {

Task opening_none(Show& show);
Task slide_glyphs_right(Show& show);
Task slide_glyphs_left(Show& show);

}  // namespace marquee
