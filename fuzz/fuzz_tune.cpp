// The tune readers on text or bytes: PLAY strings, RTTTL ringtones, MIDI files and tune.toml
// note lists, one target each (MARQUEE_FUZZ_TUNE_PLAY, _RTTTL, _MIDI or _TOML chooses). Every
// converted note fits the song area: an octave up to 8, an articulation up to 10, at most 255
// ticks.
#include "authoring/tune_file.hpp"
#include "fuzz_reader.hpp"
#include "tunes/formats.hpp"

namespace {

using namespace marquee;

[[maybe_unused]] void check(const tunes::ImportedTune& imported) {
  for (const tunes::TuneNote& note : imported.tune.notes) {
    if (note.ticks > tunes::max_note_ticks ||
        (!note.is_rest() && (note.octave > tunes::max_octave || note.semitone > 11 ||
                             note.articulation > tunes::max_articulation))) {
      fuzz::finding("a converted note out of the song area's range");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string name = "fuzz.tune";
#if MARQUEE_FUZZ_TUNE_PLAY
  fuzz::read_or_refuse<tunes::TuneError>(
      name, [&] { check(tunes::convert_play(fuzz::as_text(bytes), name)); });
#elif MARQUEE_FUZZ_TUNE_RTTTL
  fuzz::read_or_refuse<tunes::TuneError>(
      name, [&] { check(tunes::convert_rtttl(fuzz::as_text(bytes), name)); });
#elif MARQUEE_FUZZ_TUNE_MIDI
  fuzz::read_or_refuse<tunes::TuneError>(name, [&] { check(tunes::convert_midi(bytes, name)); });
#elif MARQUEE_FUZZ_TUNE_TOML
  fuzz::read_or_refuse<TuneFileError>(name, [&] { parse_tune_toml(fuzz::as_text(bytes), name); });
#else
#error "MARQUEE_FUZZ_TUNE_* names the reader"
#endif
  return 0;
}
