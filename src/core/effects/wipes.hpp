// The picture wipes: the picture copied to the screen in a fixed order, one slice per frame.
#pragma once

#include "show/show.hpp"

namespace marquee {

Task wipe_instant(Show& show);
Task wipe_rows_bottom_up(Show& show);
Task wipe_rows_top_down(Show& show);
Task wipe_columns_right_to_left(Show& show);
Task wipe_columns_left_to_right(Show& show);
Task wipe_rows_to_middle(Show& show);
Task wipe_rows_from_middle(Show& show);
Task wipe_columns_to_centre(Show& show);
Task wipe_columns_from_centre(Show& show);

}  // namespace marquee
