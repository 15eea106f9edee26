/*
 * Measures one loop of the tune from the song's note records, and collects the scroller text by
 * letting run_text_pass report each drawn character to a local observer.
 */
#include "app/show_summary.hpp"

#include <algorithm>

#include "authoring/text_pass.hpp"
#include "kit/cp437.hpp"

namespace marquee {

TuneLength tune_length(const ShowBlock& block) {
  TuneLength length;
  length.notes = static_cast<unsigned>(block.song()[20] | block.song()[21] << 8);
  // The header may claim more notes than the field holds; the cap keeps the reads within
  // max_song_notes.
  for (unsigned i = 0; i < std::min<unsigned>(length.notes, max_song_notes); ++i) {
    const auto* note = &block.song()[song_header_bytes + 4 * i];
    // A note lasts at least one tick: a length of 480 gives 10, and 30 gives 1 instead of 0.
    length.ticks += std::max(1u, static_cast<unsigned>(note[2] | note[3] << 8) / 48);
  }
  return length;
}

TextTranscript text_transcript(const ShowBlock& block) {
  struct Transcriber : TextPassObserver {
    TextTranscript transcript;
    bool space_pending = false;
    void on_drawn(std::uint16_t, std::uint8_t c, const ShowBlock&) override {
      // The blank glyphs (0x00, space, 0xFF) read as one space between words.
      if (c == 0x00 || c == ' ' || c == 0xFF) {
        // The space is written only once another character follows, so the transcript neither
        // starts nor ends with one.
        space_pending = !transcript.utf8.empty();
        return;
      }
      if (space_pending) transcript.utf8 += ' ';
      space_pending = false;
      transcript.utf8 += utf8_of(cp437_to_unicode(c));
    }
    void on_end(std::uint16_t position, bool, const ShowBlock&) override {
      transcript.text_bytes = position + 1u;
    }
  } transcriber;
  run_text_pass(block, transcriber);
  return transcriber.transcript;
}

}  // namespace marquee
