// The tune converters: PLAY strings, RTTTL ringtones and MIDI files, each into a Tune.
// `source` names the input in error messages ("FILE: line 2, column 7: ...").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tunes/tune.hpp"

namespace marquee::tunes {

// The music macro language of GW-BASIC and QBasic: either the command string itself (line
// breaks are spaces; a line whose first non-blank character is ' is a comment) or a BASIC
// program, whose PLAY "..." statements are played one after the other with the settings
// carried on, as BASIC does.
ImportedTune convert_play(std::string_view text, const std::string& source);

// A ringtone in the Ring Tone Text Transfer Language, name:d=N,o=N,b=N:notes.
ImportedTune convert_rtttl(std::string_view text, const std::string& source);

// Which notes of a MIDI file make the tune. Without a choice: the track with the most notes.
struct MidiChoice {
  std::optional<int> track;    // 1-based, as the file orders its tracks
  std::optional<int> channel;  // 1..16; percussion (10) only when asked for
};

// A Standard MIDI File, read with libsmf.
ImportedTune convert_midi(std::span<const std::uint8_t> bytes, const std::string& source,
                          const MidiChoice& choice = {});

}  // namespace marquee::tunes
