#include "effects/fades.hpp"

namespace marquee {

void fade_in(Show&) {}
void fade_out_animated(Show&) {}
void fade_text_to_black(Show&) {}

}  // namespace marquee
