#include "effects/colour_cycling.hpp"

namespace marquee {

void cycle_step(Show& show) {
  show.pc.wait_retrace();
}

void rotate_toward_first(Show&, int) {}

void rotate_toward_last(Show&, int) {}

}  // namespace marquee
