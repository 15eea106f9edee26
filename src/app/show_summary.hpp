// Facts about a show that both forms of `marquee info` report: the tune's length per loop and
// the scroller text as a viewer reads it.
#pragma once

#include <cstdint>
#include <string>

#include "show/show_block.hpp"

namespace marquee {

struct TuneLength {
  unsigned notes = 0;       // as the song header counts them
  std::uint64_t ticks = 0;  // timer ticks of one loop
  double seconds() const { return static_cast<double>(ticks) * 65536.0 / 1193180.0; }
};
TuneLength tune_length(const ShowBlock& block);

struct TextTranscript {
  std::string utf8;         // the drawn characters, commands left out, spaces run together
  unsigned text_bytes = 0;  // bytes of the text field the reader passes, the end marker included
};
// One pass of the reader over the text, from its first byte to its end marker (or the end of
// the field), on a copy of the show.
TextTranscript text_transcript(const ShowBlock& block);

}  // namespace marquee
