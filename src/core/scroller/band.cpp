#include "scroller/band.hpp"

#include <algorithm>
#include <cstring>

namespace marquee {

void scroller_step(Show&) {}

void bounce_step(Show&) {}

bool is_mask_colour(const Show&, std::uint8_t) {
  return false;
}

void compose_band(Show& show) {
  ShowBlock& block = show.block;
  auto band = block.band_buffer().first<band_rows * screen_width>();
  // Keep the band on the screen whatever row the block names.
  const int band_y = std::min<int>(block.band_y(), screen_height - band_rows);
  std::memcpy(band.data(), block.picture_pixels().data() + band_y * screen_width, band.size());
  show.pc.wait_retrace();
  show.pc.write_screen(static_cast<std::uint16_t>(band_y * screen_width), band);
}

}  // namespace marquee
