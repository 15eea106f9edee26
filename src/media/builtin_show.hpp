// The show that plays when none is named: made entirely by code, so it needs no file.
#pragma once

#include "player/show_block.hpp"

namespace marquee {

ShowBlock make_builtin_show();

}  // namespace marquee
