#include "effects/wipes.hpp"

namespace marquee {

void wipe_instant(Show&) {}
void wipe_rows_bottom_up(Show&) {}
void wipe_rows_top_down(Show&) {}
void wipe_columns_right_to_left(Show&) {}
void wipe_columns_left_to_right(Show&) {}
void wipe_rows_to_middle(Show&) {}
void wipe_rows_from_middle(Show&) {}
void wipe_columns_to_centre(Show&) {}
void wipe_columns_from_centre(Show&) {}

}  // namespace marquee
