#include "scroller/band.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {
namespace {

constexpr std::int16_t glyph_due_at = 7;
constexpr std::uint8_t bounce_down = 0;
constexpr std::uint8_t bounce_up = 1;
constexpr std::uint8_t bounce_still = 4;
constexpr int margin_column = screen_width;  // columns 320..327 of the scroll buffer

}  // namespace

int band_screen_row(const ShowBlock& block) {
  // A band below row 166 would run off the screen and the picture: it is drawn at row 166.
  return std::min<int>(block.band_y(), screen_height - band_rows);
}

Task scroller_step(Show& show) {
  if (static_cast<std::int16_t>(show.block.column_counter()) >= glyph_due_at) {
    std::optional<std::uint8_t> drawn;
    co_await process_commands(show, next_text_char(show), nullptr, drawn);
    take_glyph(show, drawn);
  }
  shift_scroll_buffer(show.block);
}

void take_glyph(Show& show, std::optional<std::uint8_t> drawn) {
  ShowBlock& block = show.block;
  std::uint8_t ch = ' ';
  if (drawn) {
    ch = *drawn;
  } else {
    block.text_index() = text_index_before_start;
  }
  render_glyph(show, ch);
  block.column_counter() = 0;
  const auto cell = block.glyph_column();
  auto buffer = block.scroll_buffer();
  for (int row = 0; row < band_rows; ++row) {
    std::memcpy(&buffer[row * scroll_buffer_stride + margin_column], &cell[row * glyph_cell_width],
                glyph_cell_width);
  }
}

void shift_scroll_buffer(ShowBlock& block) {
  const std::uint16_t step = block.scroll_step();
  // row_move_words comes from a table in the block; the move never reads or writes past the
  // row whatever it says: at most 328 - step pixels move, and none for a step of 328 or more.
  const int room = std::max(0, scroll_buffer_stride - int{step});
  const int moved = std::min(2 * int{block.row_move_words()}, room);
  if (moved > 0) {
    auto buffer = block.scroll_buffer();
    for (int row = 0; row < band_rows; ++row) {
      std::uint8_t* pixels = &buffer[row * scroll_buffer_stride];
      // Ascending order with the source to the right: memmove gives exactly that.
      std::memmove(pixels, pixels + step, static_cast<std::size_t>(moved));
    }
  }
  block.column_counter() = static_cast<std::uint16_t>(block.column_counter() + step);
}

void bounce_step(Show& show) {
  ShowBlock& block = show.block;
  const std::uint8_t mode = block.bounce_mode();
  if (mode == bounce_still) return;
  const std::uint16_t y = block.band_y();
  if (mode == bounce_down) {
    const std::uint16_t moved = static_cast<std::uint16_t>(y + 1);
    if (moved >= block.bounce_bottom()) {
      block.bounce_mode() = bounce_up;
    } else {
      block.band_y() = moved;
    }
    return;
  }
  // Moving up from row 0 would wrap to row 65535: row 0 acts as a limit too, and the band turns
  // down there without moving, as it does at bounce_top.
  if (y == 0) {
    block.bounce_mode() = bounce_down;
    return;
  }
  const std::uint16_t moved = static_cast<std::uint16_t>(y - 1);
  if (moved <= block.bounce_top()) {
    block.bounce_mode() = bounce_down;
  } else {
    block.band_y() = moved;
  }
}

bool is_mask_colour(const Show& show, std::uint8_t picture_colour) {
  const auto masks = show.block.mask_colours();
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (masks[i] == picture_colour) return true;
  }
  return false;
}

Task compose_band(Show& show) {
  const int band_y = lay_band(show);
  co_await show.services.wait_retrace();
  show.services.write_screen(static_cast<std::uint16_t>(band_y * screen_width),
                             show.block.band_buffer().first<band_rows * screen_width>());
}

int lay_band(Show& show) {
  ShowBlock& block = show.block;
  auto band = block.band_buffer().first<band_rows * screen_width>();
  const int band_y = band_screen_row(block);
  std::memcpy(band.data(), block.picture_pixels().data() + band_y * screen_width, band.size());

  // Text shows only in columns window_left <= x < window_right; a right edge past the screen
  // stops at column 320, and an empty or reversed window shows no text at all.
  const int left = block.window_left();
  const int right = std::min<int>(block.window_right(), screen_width);
  if (left < right) {
    // The eight mask words as a table of picture colours; words above 255 match nothing.
    std::array<bool, 256> masked{};
    bool any_masked = false;
    const auto masks = block.mask_colours();
    for (std::size_t i = 0; i < masks.size(); ++i) {
      if (masks[i] <= 255) masked[masks[i]] = any_masked = true;
    }
    const auto buffer = block.scroll_buffer();
    for (int row = 0; row < band_rows; ++row) {
      const std::uint8_t* text = &buffer[row * scroll_buffer_stride];
      std::uint8_t* out = &band[row * screen_width];
      if (any_masked) {
        for (int x = left; x < right; ++x) {
          const std::uint8_t s = text[x];
          if (s != 0 && !masked[out[x]]) out[x] = s;
        }
      } else {
        // Without masks the overlay is a plain blend, written without a branch so that GCC and
        // clang both vectorise it (clang leaves the conditional form scalar for WebAssembly).
        for (int x = left; x < right; ++x) {
          const std::uint8_t s = text[x];
          out[x] = static_cast<std::uint8_t>(s | (out[x] & -static_cast<int>(s == 0)));
        }
      }
    }
  }

  return band_y;
}

}  // namespace marquee
