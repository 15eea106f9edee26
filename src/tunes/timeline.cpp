#include "tunes/timeline.hpp"

namespace marquee::tunes {
namespace {

std::uint64_t nearest_tick(SubTicks t) {
  return (t + subticks_per_tick / 2) >> subtick_bits;
}

}  // namespace

std::string plural(std::size_t n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string file_stem(const std::string& source) {
  const std::size_t slash = source.find_last_of('/');
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  // "song.mid.gz" is named "song", as "song.mid" is.
  if (name.size() > 3 && name.ends_with(".gz")) name.resize(name.size() - 3);
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void Timeline::add(const TuneNote& note, SubTicks length, const std::string& where) {
  if (length > max_timeline_ticks * subticks_per_tick - end_) {
    throw TuneError(where + "the tune would last longer than " +
                    std::to_string(max_timeline_ticks) + " timer ticks");
  }
  end_ += length;
  notes_.push_back({note, end_});
}

ImportedTune Timeline::to_tune(std::string name) const {
  ImportedTune result;
  result.tune.name = std::move(name);
  std::vector<TuneNote>& notes = result.tune.notes;
  std::uint64_t start_tick = 0;
  std::size_t short_notes = 0, short_rests = 0;
  for (const Placed& placed : notes_) {
    const std::uint64_t end_tick = nearest_tick(placed.end);
    if (end_tick == start_tick) {
      ++(placed.note.is_rest() ? short_rests : short_notes);
      continue;
    }
    TuneNote note = placed.note;
    note.ticks = static_cast<std::uint32_t>(end_tick - start_tick);
    notes.push_back(note);
    start_tick = end_tick;
  }
  if (short_notes + short_rests > 0) {
    const std::string what =
        short_notes == 0   ? plural(short_rests, "rest")
        : short_rests == 0 ? plural(short_notes, "note")
                           : plural(short_notes, "note") + " and " + plural(short_rests, "rest");
    result.report.push_back("left out " + what +
                            " too short to reach a timer tick of their own (their time goes to "
                            "the notes around them)");
  }
  if (separate_repeats_) {
    std::size_t separated = 0;
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
      TuneNote& note = notes[i];
      const TuneNote& next = notes[i + 1];
      if (!note.is_rest() && note.articulation == 0 && next.semitone == note.semitone &&
          next.octave == note.octave) {
        note.articulation = 1;
        ++separated;
      }
    }
    if (separated > 0) {
      result.report.push_back("gave " + plural(separated, "note") +
                              " followed at once by the same tone articulation 1, so that the "
                              "repeat is heard");
    }
  }
  if (const std::size_t split = split_long_notes(result.tune); split > 0) {
    result.report.push_back("split " + plural(split, "note") + " longer than " +
                            std::to_string(max_note_ticks) + " ticks into tied notes");
  }
  return result;
}

}  // namespace marquee::tunes
