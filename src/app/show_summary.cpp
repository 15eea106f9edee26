#include "app/show_summary.hpp"

#include <algorithm>

#include "kit/cp437.hpp"
#include "player/player.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {

TuneLength tune_length(const ShowBlock& block) {
  TuneLength length;
  length.notes = static_cast<unsigned>(block.song()[20] | block.song()[21] << 8);
  for (unsigned i = 0; i < std::min<unsigned>(length.notes, max_song_notes); ++i) {
    const auto* note = &block.song()[song_header_bytes + 4 * i];
    length.ticks += std::max(1u, static_cast<unsigned>(note[2] | note[3] << 8) / 48);
  }
  return length;
}

TextTranscript text_transcript(const ShowBlock& block) {
  Player dry_run(block);
  // Schedules the timer ticks, which a fresh machine leaves unscheduled, so that S w ends.
  dry_run.set_run_limit(never_cu);
  Show& show = dry_run.show();
  ShowBlock& copy = dry_run.block();
  copy.text_index() = text_index_before_start;
  TextTranscript transcript;
  bool space_pending = false;
  for (;;) {
    const std::optional<std::uint8_t> drawn = process_commands(show, next_text_char(show));
    if (!drawn) break;
    // The blank glyphs (0x00, space, 0xFF) read as one space between words.
    if (*drawn == 0x00 || *drawn == ' ' || *drawn == 0xFF) {
      space_pending = !transcript.utf8.empty();
      continue;
    }
    if (space_pending) transcript.utf8 += ' ';
    space_pending = false;
    transcript.utf8 += utf8_of(cp437_to_unicode(*drawn));
  }
  transcript.text_bytes =
      std::min<unsigned>(unsigned{copy.text_index()} + 1u, unsigned{text_field_bytes});
  return transcript;
}

}  // namespace marquee
