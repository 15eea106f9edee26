// The converters' common ground: notes placed on an exact time line, and the rounding of
// that time line to whole timer ticks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tunes/tune.hpp"

namespace marquee::tunes {

__extension__ typedef unsigned __int128 Wide;

// Time in 2^-32 of a timer tick. A second is 1193180 / 65536 ticks, so 1193180 x 65536
// subticks: fine enough that flooring each note's length to a subtick is far below anything a
// tick can show, even over millions of notes.
using SubTicks = std::uint64_t;
inline constexpr int subtick_bits = 32;
inline constexpr SubTicks subticks_per_tick = SubTicks{1} << subtick_bits;
inline constexpr std::uint64_t subticks_per_second = 1'193'180ull * 65'536ull;

// The longest tune a converter accepts: far beyond what the song area holds (2491 notes of at
// most 255 ticks), and small enough that no sum of subticks can overflow.
inline constexpr std::uint64_t max_timeline_ticks = std::uint64_t{1} << 24;

// seconds_numerator / seconds_denominator seconds in subticks, rounded down.
inline SubTicks subticks_of_seconds(Wide seconds_numerator, Wide seconds_denominator) {
  return static_cast<SubTicks>(seconds_numerator * subticks_per_second / seconds_denominator);
}

// Notes one after the other; each ends where the next begins.
class Timeline {
 public:
  // Appends a note (its ticks field is not used) lasting `length` subticks. Throws TuneError
  // with `where` in front when the tune grows longer than max_timeline_ticks.
  void add(const TuneNote& note, SubTicks length, const std::string& where);

  // The tune in whole ticks. Each note ends at its exact end rounded to the nearest tick
  // (halves up) and starts where the one before it ended, so the rounding error of a note is
  // carried into the next one and never adds up: the tune's length is its exact length rounded.
  // A note whose start and end round to the same tick is left out; notes longer than 255
  // ticks are split (split_long_notes). Both are counted in `report`.
  ImportedTune to_tune(std::string name) const;

  // Two notes of the same tone that follow one another with articulation 0 sound as one long
  // tone. With this set, the first of them gets articulation 1, so that the second is heard.
  void separate_repeated_tones() { separate_repeats_ = true; }

  SubTicks end() const { return end_; }

 private:
  struct Placed {
    TuneNote note;
    SubTicks end;
  };
  std::vector<Placed> notes_;
  SubTicks end_ = 0;
  bool separate_repeats_ = false;
};

std::string plural(std::size_t n, const std::string& thing);

// The file name of `source` without its folder and extension: a tune's name when the file
// gives none.
std::string file_stem(const std::string& source);

}  // namespace marquee::tunes
