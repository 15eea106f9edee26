// The text reader and the command interpreter alone: the input is the text field, and the
// scroller takes glyphs from it, running every command it meets, for up to 100 glyphs or two
// passes through the text (a text of nothing but commands is read whole for every glyph).
//
// Checked besides the sanitizers: the reader's position stays inside the text field (or at
// its rest positions before the first byte and just past the field), and the rows 0 and 33 of
// every glyph cell stay blank, which the band relies on to leave no trail.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "fuzz_input.hpp"
#include "player/player.hpp"
#include "scroller/band.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"

namespace {

using namespace marquee;

constexpr int glyphs = 100;
constexpr int passes = 2;
// S w waits on the timer; the limit keeps a text full of long waits from taking long to fuzz.
constexpr Clock run_limit = 10 * second_cu;
constexpr Clock fresh_player_after = 1'000'000 * second_cu;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_text: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ShowBlock base = fuzz::make_test_show(false);
  // One player for every input, its block put back each time: building a fresh machine would
  // cost more than the glyphs. What the machine carries from one input to the next (its clock,
  // the DAC) only changes when waits end and which colours show, never where bytes go. A new
  // player comes long before the clock, which every wait moves on, nears the end of its range.
  static std::unique_ptr<Player> player;
  if (!player || player->machine().now() > fresh_player_after) {
    player = std::make_unique<Player>(base);
    player->show().services.set_video_mode(0x13);
  }
  ShowBlock& block = player->block();
  Show& show = player->show();
  std::memcpy(block.image().data(), base.image().data(), ShowBlock::image_size);
  std::ranges::fill(block.text(), 0);
  std::memcpy(block.text().data(), data, std::min(size, fuzz::text_bytes));
  player->set_run_limit(player->machine().now() + run_limit);

  try {
    show.services.screen_on();
    setup_font(show);
    int ends = 0;
    for (int glyph = 0; glyph < glyphs && ends < passes; ++glyph) {
      // Every 16th glyph goes through the whole scroller step, so that the speeds the text sets
      // move the buffer; the others only read and draw (the row moves dominate the cost).
      if (glyph % 16 == 0) {
        block.column_counter() = 8;
        run_to_end(scroller_step(show));
      } else {
        const std::optional<std::uint8_t> drawn = process_commands(show, next_text_char(show));
        if (!drawn) block.text_index() = text_index_before_start;
        render_glyph(show, drawn.value_or(' '));
      }
      const std::uint16_t index = block.text_index();
      if (index == text_index_before_start) ++ends;
      if (index > text_field_bytes && index != text_index_before_start) {
        fail("the reader left the text field");
      }
      const auto cell = block.glyph_column();
      const auto blank = [](std::uint8_t pixel) { return pixel == 0; };
      if (!std::all_of(cell.begin(), cell.begin() + glyph_cell_width, blank) ||
          !std::all_of(cell.end() - glyph_cell_width, cell.end(), blank)) {
        fail("a glyph cell carries pixels on its first or last row");
      }
    }
  } catch (const RunEnded&) {
    // The time limit: the text asked for more waiting than the limit allows.
  }
  return 0;
}
