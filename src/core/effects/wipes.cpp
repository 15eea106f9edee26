#include "effects/wipes.hpp"

#include "effects/colour_cycling.hpp"

namespace marquee {
namespace {

constexpr int last_row = screen_height - 1;
constexpr int last_column = screen_width - 1;

std::uint16_t pixel_offset(int x, int y) {
  return static_cast<std::uint16_t>(y * screen_width + x);
}

void copy_pixel(Show& show, int x, int y) {
  const std::uint16_t offset = pixel_offset(x, y);
  show.services.write_screen_byte(offset, show.block.picture_pixels()[offset]);
}

void copy_row(Show& show, int y) {
  const std::uint16_t offset = pixel_offset(0, y);
  show.services.write_screen(offset, show.block.picture_pixels().subspan(offset, screen_width));
}

void copy_row_backward(Show& show, int y) {
  for (int x = last_column; x >= 0; --x) copy_pixel(show, x, y);
}

void copy_column(Show& show, int x) {
  for (int y = 0; y < screen_height; ++y) copy_pixel(show, x, y);
}

// Two columns row by row: in each row the pixel of the first column, then that of the second.
void copy_column_pair(Show& show, int x1, int x2) {
  for (int y = 0; y < screen_height; ++y) {
    copy_pixel(show, x1, y);
    copy_pixel(show, x2, y);
  }
}

// One frame of a wipe: its slice, one frame of colour cycling (which begins by waiting for the
// retrace), and a wait of its own, so the slices are paced one per display frame.
// copy_slice is held by value: the frame of the wipe outlives the call that made it.
template <class CopySlice>
Task run_wipe(Show& show, int frames, CopySlice copy_slice) {
  for (int k = 0; k < frames; ++k) {
    copy_slice(k);
    co_await cycle_step(show);
    co_await show.services.wait_retrace();
  }
}

}  // namespace

Task wipe_instant(Show& show) {
  show.services.screen_off();
  show.services.write_screen(0, show.block.picture_pixels());
  show.services.screen_on();
  co_return;
}

Task wipe_rows_bottom_up(Show& show) {
  return run_wipe(show, screen_height, [&show](int k) { copy_row_backward(show, last_row - k); });
}

Task wipe_rows_top_down(Show& show) {
  return run_wipe(show, screen_height, [&show](int k) { copy_row(show, k); });
}

Task wipe_columns_right_to_left(Show& show) {
  return run_wipe(show, screen_width, [&show](int k) { copy_column(show, last_column - k); });
}

Task wipe_columns_left_to_right(Show& show) {
  return run_wipe(show, screen_width, [&show](int k) { copy_column(show, k); });
}

Task wipe_rows_to_middle(Show& show) {
  return run_wipe(show, screen_height / 2, [&show](int k) {
    copy_row(show, k);
    copy_row(show, last_row - k);
  });
}

Task wipe_rows_from_middle(Show& show) {
  constexpr int upper_middle = screen_height / 2 - 1;
  return run_wipe(show, screen_height / 2, [&show](int k) {
    copy_row(show, upper_middle - k);
    copy_row(show, upper_middle + 1 + k);
  });
}

Task wipe_columns_to_centre(Show& show) {
  return run_wipe(show, screen_width / 2,
                  [&show](int k) { copy_column_pair(show, k, last_column - k); });
}

Task wipe_columns_from_centre(Show& show) {
  constexpr int left_centre = screen_width / 2 - 1;
  return run_wipe(show, screen_width / 2,
                  [&show](int k) { copy_column_pair(show, left_centre - k, left_centre + 1 + k); });
}

}  // namespace marquee
