// The picture wipes: the picture copied to the screen in a fixed order, one slice per frame.
#pragma once

#include "player/show.hpp"

namespace marquee {

void wipe_instant(Show& show);
void wipe_rows_bottom_up(Show& show);
void wipe_rows_top_down(Show& show);
void wipe_columns_right_to_left(Show& show);
void wipe_columns_left_to_right(Show& show);
void wipe_rows_to_middle(Show& show);
void wipe_rows_from_middle(Show& show);
void wipe_columns_to_centre(Show& show);
void wipe_columns_from_centre(Show& show);

}  // namespace marquee
