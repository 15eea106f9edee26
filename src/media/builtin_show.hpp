// The show that plays when none is named: the demo show of assets/demo, built by
// `marquee build` and embedded in the program.
#pragma once

#include "show/show_block.hpp"

namespace marquee {

ShowBlock make_builtin_show();

}  // namespace marquee
