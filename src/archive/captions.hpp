// Captions of the scrolling text: the words as a viewer reads them while they cross the text
// window, as WebVTT cues.
//
// The run is watched at every wait for the retrace: each glyph the scroller takes is followed
// from the margin of the scroll buffer, step by step, and is on screen from the first frame
// whose display shows a column of it inside the window until the first that shows none (times
// are those frames' retrace starts, so a cue begins with the video frame that first shows its
// text). A word is on screen from its first glyph's arrival to its last glyph's departure.
//
// Words are grouped into cues that read well: a cue ends after a word that ends a sentence
// (".", "!", "?", ":" or ";"), before a pause (three blank glyphs or more, or the text standing
// still for a second), at the end of the text, and before it would grow longer than the window
// holds glyphs. A cue starts when its first word arrives and lasts until its last word has left
// the window or the next cue starts, whichever comes first: cues never overlap. The key that ends
// the show ends every cue on screen (the exit effect takes the band away).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/headless_run.hpp"
#include "machine/clock.hpp"
#include "show/show_block.hpp"

namespace marquee {

struct Caption {
  Clock start = 0, end = 0;  // virtual time; end > start
  std::string text;          // UTF-8, words separated by single spaces
};

// The captions of the run that `run` describes (the same keys and limit give the captions of a
// render of that run).
std::vector<Caption> show_captions(const ShowBlock& block, const HeadlessOptions& run);

// Virtual time in whole milliseconds, rounded, as subtitle formats count it.
std::uint64_t caption_milliseconds(Clock t);
// "00:01:02.345"
std::string webvtt_time(Clock t);
// A cue's text as WebVTT holds it: "&", "<" and ">" escaped.
std::string webvtt_cue_text(const std::string& text);
// A WebVTT file of the cues, numbered from 1.
std::string webvtt_document(const std::vector<Caption>& captions);

}  // namespace marquee
