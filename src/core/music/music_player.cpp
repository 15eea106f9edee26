#include "music/music_player.hpp"

#include <algorithm>

namespace marquee {
namespace {

constexpr std::uint16_t octave_count = 9;
constexpr std::uint16_t semitone_count = 12;
constexpr std::uint16_t articulation_count = 11;
constexpr std::uint16_t note_index_before_start = 0xFFFF;

// The song area holds at most max_song_notes notes; a larger count in the header would make
// the player read past it, so the tune loops after the last note that fits.
std::uint16_t playable_note_count(const ShowBlock& block) {
  return std::min(static_cast<std::uint16_t>(block.note_count()),
                  static_cast<std::uint16_t>(max_song_notes));
}

// A 32-bit result stored into a 16-bit field; saturates instead of wrapping (only altered
// tables can produce such a value: the PC's 16-bit division would fault).
std::uint16_t saturate_word(std::uint32_t value) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(value, 0xFFFF));
}

}  // namespace

void load_note_count(Show& show) {
  show.block.note_count() =
      static_cast<std::uint16_t>(show.block.song()[20] | show.block.song()[21] << 8);
}

void tick_handler(Show& show) {
  ShowBlock& block = show.block;
  if (block.music_on() == 0) {
    show.services.speaker_off();
    return;
  }
  block.tick_count() = static_cast<std::uint16_t>(block.tick_count() + 1);
  if (block.tick_count() < block.sound_ticks()) return;
  show.services.speaker_off();
  if (block.tick_count() < block.total_ticks()) return;
  next_note(show);
}

std::uint16_t note_frequency(const ShowBlock& block, std::uint8_t octave, std::uint8_t semitone) {
  // An octave above 8 is outside the base table; it plays as octave 8, the highest the table
  // holds, rather than reading whatever follows the table.
  const std::uint16_t base =
      block.octave_base_hz()[std::min<std::uint16_t>(octave, octave_count - 1)];
  const std::uint32_t ratio = block.semitone_ratios()[semitone % semitone_count];
  return saturate_word(ratio * base / 10'000);
}

void next_note(Show& show) {
  ShowBlock& block = show.block;
  const std::uint16_t count = playable_note_count(block);
  if (count == 0) return;

  std::uint16_t index = static_cast<std::uint16_t>(block.note_index() + 1);
  if (index >= count) index = 0;
  block.note_index() = index;

  const auto note = block.song().subspan(song_header_bytes + 4 * std::size_t{index}, 4);
  block.note_octave() = note[0];
  block.note_semitone() = static_cast<std::uint8_t>((note[1] >> 4) - 1);
  block.note_articulation() = note[1] & 0x0F;
  // Durations above 12287 keep their whole quotient (up to 1365 ticks): the note simply lasts
  // as long as the song says.
  block.note_ticks() = static_cast<std::uint16_t>((note[2] | note[3] << 8) / 48);

  if (block.note_semitone() >= semitone_count) {
    block.tick_count() = 0;
    block.sound_ticks() = block.note_ticks();
    block.total_ticks() = block.note_ticks();
    show.services.speaker_off();
    return;
  }

  show.services.set_speaker_frequency(
      note_frequency(block, block.note_octave(), block.note_semitone()));
  show.services.speaker_on();
  block.tick_count() = 0;
  // Articulations 11..15 are past the table's end; they sound as briefly as 10, the shortest
  // the table holds.
  const std::uint32_t tenths = block.articulation_tenths()[std::min<std::uint16_t>(
      block.note_articulation(), articulation_count - 1)];
  block.sound_ticks() = saturate_word(std::uint32_t{block.note_ticks()} * tenths / 10);
  block.total_ticks() = block.note_ticks();
}

void music_control(Show& show, std::uint8_t mode) {
  if (mode == 2) {
    show.services.speaker_off();
    show.block.note_index() = note_index_before_start;
    mode = 1;
  }
  show.block.music_on() = mode;
}

}  // namespace marquee
