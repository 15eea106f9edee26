// Palette fades: the DAC raised to the picture palette or lowered to black in 64 steps.
#pragma once

#include "show/show.hpp"

namespace marquee {

// What the show does between the steps of the animated fade: one frame.
using FrameRoutine = Task (*)(Show&);

Task fade_in(Show& show);
Task fade_out_animated(Show& show, FrameRoutine frame);
Task fade_text_to_black(Show& show);

}  // namespace marquee
