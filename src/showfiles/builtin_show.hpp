// The show that plays when none is named: the show appended to the running program when it is a
// bundle (showfiles/bundle.hpp), else the demo show of assets/demo, built by `marquee build` and
// embedded in the program.
#pragma once

#include "show/show_block.hpp"

namespace marquee {

ShowBlock make_builtin_show();

}  // namespace marquee
