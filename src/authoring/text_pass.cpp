/*
 * Plays through a show's text without its caller's block changing: a player made from the block
 * runs the reader and the command interpreter, and an observer is told of the start, of drawn
 * characters and of the end. Counting the bytes read is one such observer.
 */
#include "authoring/text_pass.hpp"

#include <optional>

#include "player/player.hpp"
#include "scroller/glyphs.hpp"

namespace marquee {

void run_text_pass(const ShowBlock& block, TextPassObserver& observer) {
  Player dry_run(block);
  Show& show = dry_run.show();
  ShowBlock& copy = dry_run.block();
  setup_font(show);
  copy.text_index() = text_index_before_start;
  observer.on_start(copy);
  // The reader stops at the end of the field, so the pass always ends.
  for (;;) {
    const std::optional<std::uint8_t> drawn =
        process_commands(show, next_text_char(show), &observer);
    if (!drawn) {
      // Run off the field, the end is reported at the field's last byte, not at the index.
      const bool ran_off = reader_ran_off_text(copy);
      observer.on_end(
          ran_off ? static_cast<std::uint16_t>(text_field_bytes - 1) : copy.text_index(), ran_off,
          copy);
      return;
    }
    observer.on_drawn(copy.text_index(), *drawn, copy);
  }
}

// The end position is an index, so one is added: an end marker finishing at byte 41 gives 42.
std::size_t text_bytes_read(const ShowBlock& block) {
  struct End : TextPassObserver {
    std::size_t bytes = text_field_bytes;
    void on_end(std::uint16_t position, bool, const ShowBlock&) override { bytes = position + 1u; }
  } end;
  run_text_pass(block, end);
  return end.bytes;
}

}  // namespace marquee
