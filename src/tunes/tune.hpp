// A tune as the PC speaker plays it: a list of notes with their lengths in timer ticks, and
// the way into a show block's song area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.hpp"
#include "show/show_block.hpp"

namespace marquee::tunes {

// Every converter and every writer reports faults with this; the message names the file and,
// for text formats, the line and column.
class TuneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TuneNote {
  static constexpr std::uint8_t rest = 0xFF;

  std::uint8_t octave = 0;        // 0..8; octave 3 starts at middle C; 0 for a rest
  std::uint8_t semitone = rest;   // 0..11 for C, C#, D, ... B, or rest
  std::uint8_t articulation = 0;  // 0..10: the tone sounds (10 - n) tenths of the ticks
  std::uint32_t ticks = 0;        // length in timer ticks

  bool is_rest() const { return semitone == rest; }
  friend bool operator==(const TuneNote&, const TuneNote&) = default;
};

struct Tune {
  std::string name;
  std::vector<TuneNote> notes;

  std::uint64_t total_ticks() const;
};

// What the author of a show should know about its tune, with the code that check reports it
// under: "tune-cut" (only the beginning was kept), "tune-silence" (a long silent stretch, or
// a beginning kept that holds only rests), "tune-file" (a broken file read as far as it goes).
struct TuneWarning {
  std::string code;
  std::string message;
};

// A converted tune with what the conversion changed or left out, one line each, and what
// the author should know.
struct ImportedTune {
  Tune tune;
  std::vector<std::string> report;
  std::vector<TuneWarning> warnings;
};

// How much of a tune a show keeps: never more than the song area's 2491 notes, and less when
// asked.
struct TuneLimits {
  std::optional<std::size_t> max_notes;
  std::optional<double> max_seconds;
  // How the limits are named in the warning: "--max-notes" or "max_notes".
  std::string notes_option = "--max-notes", seconds_option = "--max-seconds";
};

struct TuneCut {
  std::size_t keep;                    // notes kept from the start
  std::optional<std::string> warning;  // set when notes were cut off
};

// Where to cut a tune whose notes last `ticks` each; `tied[i]` when note i sounds on into note
// i + 1 (the same tone, articulation 0: one tone split into pieces), so that the cut never
// falls inside a sounding tone (nonzero: tied). The warning gives the notes and seconds kept.
TuneCut plan_tune_cut(std::span<const std::uint32_t> ticks, std::span<const std::uint8_t> tied,
                      const TuneLimits& limits);

// The same for a converted tune: the notes after the cut are dropped and the warning added.
void cut_tune(ImportedTune& tune, const TuneLimits& limits);

// A tune is silent where it holds only rests. Warns (tune-silence) of the stretches longer
// than this, the longest named, so that a tune that waits through a voice's rests is noticed.
inline constexpr double longest_quiet_seconds = 5.0;
std::optional<std::string> silence_warning(const Tune& tune);

inline constexpr std::uint32_t max_note_ticks = 255;  // duration div 48 must fit 8 bits
inline constexpr std::uint8_t max_octave = 8;
inline constexpr std::uint8_t max_articulation = 10;
inline constexpr std::uint16_t duration_per_tick = 48;

// "C", "C#", ... "B"; "rest" for TuneNote::rest.
std::string_view note_name(std::uint8_t semitone);

// Notes longer than 255 ticks become several: a sounded note keeps exactly the ticks its
// articulation lets sound, as tied pieces of articulation 0, and the silent part after it
// becomes rests; a rest becomes several rests. Returns how many notes were split.
std::size_t split_long_notes(Tune& tune);

// Writes the tune into the song area of `block`: the whole area is cleared first, the note
// count goes to offset 20 of the header and note k to offset 36 + 4k (octave; semitone + 1 in
// the high nibble, 0 for a rest, and the articulation in the low one; ticks x 48). Throws
// TuneError, leaving the block as it was, when a note is out of range (octave, semitone,
// articulation, more than 255 ticks: see split_long_notes) or there are more than 2491 notes.
void write_song(ShowBlock& block, const Tune& tune);

// A show that plays the tune from its first timer tick: the reference block with the tune and
// music_on 1.
ShowBlock make_tune_show(const Tune& tune);

// When the tune of make_tune_show has played once: the first tick starts note 0, and the last
// note ends as many ticks later as the notes last (a note of 0 ticks, which no converter
// makes, lasts one in the player).
Clock tune_end_cu(const Tune& tune);

}  // namespace marquee::tunes
