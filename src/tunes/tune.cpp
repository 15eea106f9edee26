/*
 * Takes a tune from a list of notes to the song area of a show block and reports what does not fit
 * on the way. split_long_notes brings notes down to the length one song entry can hold, cut_tune
 * shortens the list to the point plan_tune_cut works out, and write_song checks the notes and
 * packs them into bytes. Splitting belongs before cutting, because the cut counts pieces and
 * recognises tied ones by comparing neighbours; write_song refuses long notes instead of splitting
 * them. Nothing is remembered between calls.
 */
#include "tunes/tune.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace marquee::tunes {
namespace {

// Appends copies of `piece` until `ticks` is used up, each at most 255 ticks long: 600 ticks
// become 255, 255 and 90. For 0 ticks nothing is appended, which split_long_notes relies on when a
// note has no silent part.
void append_pieces(std::vector<TuneNote>& out, TuneNote piece, std::uint32_t ticks) {
  while (ticks > 0) {
    piece.ticks = std::min(ticks, max_note_ticks);
    out.push_back(piece);
    ticks -= piece.ticks;
  }
}

std::string describe_note(std::size_t index, const TuneNote& note) {
  std::string text = "note " + std::to_string(index + 1) + " (";
  if (note.is_rest()) {
    text += "rest";
  } else {
    text += std::string(note_name(note.semitone)) + " in octave " + std::to_string(note.octave);
  }
  return text + ")";
}

}  // namespace

std::uint64_t Tune::total_ticks() const {
  std::uint64_t total = 0;
  for (const TuneNote& note : notes) total += note.ticks;
  return total;
}

std::string_view note_name(std::uint8_t semitone) {
  static constexpr std::array<std::string_view, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                             "F#", "G",  "G#", "A",  "A#", "B"};
  return semitone < names.size() ? names[semitone] : "rest";
}

// `fit` counts the notes within the limits so far, `keep` the last such count at which a tone
// ends. With tied = {0, 1, 0} and a limit of 2 notes, fit reaches 2 but keep stays at 1, so the
// second tone is dropped whole. With tied = {1, 1, 0} no tone ends in time, and keep falls back to
// fit, which is 2.
TuneCut plan_tune_cut(std::span<const std::uint32_t> ticks, std::span<const std::uint8_t> tied,
                      const TuneLimits& limits) {
  const std::size_t count = ticks.size();
  std::size_t max_notes = max_song_notes;
  std::string reason = "a show holds at most " + std::to_string(max_song_notes) + " notes";
  // A requested limit replaces the song area's own only when it is smaller, and the reason text
  // changes with it.
  if (limits.max_notes && *limits.max_notes < max_notes) {
    max_notes = *limits.max_notes;
    reason = limits.notes_option + " " + std::to_string(max_notes);
  }
  constexpr double ticks_per_second = 1193180.0 / 65536.0;
  std::uint64_t total = 0;
  for (const std::uint32_t t : ticks) total += t;
  // The longest beginning within both limits that ends between two tones; when even the
  // first tone does not fit, as much of it as does.
  std::size_t keep = 0, fit = 0;
  std::uint64_t elapsed = 0, kept_ticks = 0, fit_ticks = 0;
  bool by_seconds = false;
  for (std::size_t i = 0; i < count && i < max_notes; ++i) {
    elapsed += ticks[i];
    // The small tolerance keeps a note that ends exactly on the limit from being lost to
    // floating-point rounding.
    if (limits.max_seconds &&
        static_cast<double>(elapsed) > *limits.max_seconds * ticks_per_second + 1e-9) {
      by_seconds = true;
      break;
    }
    fit = i + 1;
    fit_ticks = elapsed;
    if (i + 1 == count || tied[i] == 0) {
      keep = fit;
      kept_ticks = elapsed;
    }
  }
  if (keep == 0) {
    keep = fit;
    kept_ticks = fit_ticks;
  }
  TuneCut cut{keep, std::nullopt};
  // An empty tune also leaves here without a warning, with keep and count both 0.
  if (keep == count) return cut;
  if (by_seconds) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", *limits.max_seconds);
    reason = limits.seconds_option + " " + seconds;
  }
  char text[200];
  std::snprintf(text, sizeof text, "kept the first %zu of %zu notes, %.2f s of %.2f s (%s)", keep,
                count, static_cast<double>(kept_ticks) / ticks_per_second,
                static_cast<double>(total) / ticks_per_second, reason.c_str());
  cut.warning = text;
  return cut;
}

void cut_tune(ImportedTune& imported, const TuneLimits& limits) {
  std::vector<TuneNote>& notes = imported.tune.notes;
  std::vector<std::uint32_t> ticks;
  std::vector<std::uint8_t> tied;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    ticks.push_back(notes[i].ticks);
    // Articulation 0 leaves no gap, so an equal tone right after it sounds on as one. The last
    // note has no successor and is never tied.
    tied.push_back(i + 1 < notes.size() && !notes[i].is_rest() && notes[i].articulation == 0 &&
                   notes[i + 1].semitone == notes[i].semitone &&
                   notes[i + 1].octave == notes[i].octave);
  }
  const TuneCut cut = plan_tune_cut(ticks, tied, limits);
  if (!cut.warning) return;
  const auto first_tone =
      std::find_if(notes.begin(), notes.end(), [](const TuneNote& n) { return !n.is_rest(); });
  // Added up before the resize, which may drop the first tone and some of the rests leading to it.
  std::uint64_t before_tone = 0;
  for (auto n = notes.begin(); n != first_tone; ++n) before_tone += n->ticks;
  notes.resize(cut.keep);
  imported.warnings.push_back({"tune-cut", *cut.warning});
  if (first_tone != notes.end() && cut.keep > 0 &&
      std::none_of(notes.begin(), notes.end(), [](const TuneNote& n) { return !n.is_rest(); })) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "what is kept holds only rests: the first tone starts at %.2f s, so the show "
                  "plays silence",
                  static_cast<double>(before_tone) * 65536.0 / 1193180.0);
    imported.warnings.push_back({"tune-silence", text});
  }
}

std::optional<std::string> silence_warning(const Tune& tune) {
  constexpr double ticks_per_second = 1193180.0 / 65536.0;
  std::uint64_t at = 0, run_start = 0, run = 0, longest = 0, longest_start = 0;
  std::size_t long_runs = 0;
  const auto close_run = [&] {
    // Five seconds are about 91.03 ticks, so a run of 91 ticks does not count as long and one of
    // 92 does.
    if (static_cast<double>(run) > longest_quiet_seconds * ticks_per_second) ++long_runs;
    // Of several equally long runs the first is the one named.
    if (run > longest) {
      longest = run;
      longest_start = run_start;
    }
    run = 0;
  };
  bool any_tone = false;
  for (const TuneNote& note : tune.notes) {
    if (note.is_rest()) {
      if (run == 0) run_start = at;
      run += note.ticks;
    } else {
      any_tone = true;
      close_run();
    }
    at += note.ticks;
  }
  // Rests at the end of the tune have no tone after them to close their run.
  close_run();
  if (long_runs == 0 || !any_tone) return std::nullopt;
  char text[200];
  std::snprintf(text, sizeof text, "the tune is silent for %.2f s from %.2f s",
                static_cast<double>(longest) / ticks_per_second,
                static_cast<double>(longest_start) / ticks_per_second);
  std::string warning = text;
  if (long_runs > 1) {
    warning += " (and in " + std::to_string(long_runs - 1) + " more stretch" +
               (long_runs == 2 ? "" : "es") + " of over 5 s)";
  }
  return warning;
}

// The pieces of a note add up to its old length, so later notes still start on the same tick. At
// articulation 3, 600 ticks sound for 600 x 7 / 10 = 420: tied pieces of 255 and 165, then a rest
// of 180. The result counts the notes split, not the pieces made.
std::size_t split_long_notes(Tune& tune) {
  std::size_t split = 0;
  std::vector<TuneNote> out;
  out.reserve(tune.notes.size());
  for (const TuneNote& note : tune.notes) {
    // A note the player cannot take anyway is left for write_song to name.
    const bool invalid = !note.is_rest() && (note.semitone > 11 || note.octave > max_octave ||
                                             note.articulation > max_articulation);
    if (note.ticks <= max_note_ticks || invalid) {
      out.push_back(note);
      continue;
    }
    ++split;
    const TuneNote rest{0, TuneNote::rest, 0, 0};
    if (note.is_rest()) {
      append_pieces(out, rest, note.ticks);
      continue;
    }
    // The player sounds a note for ticks x (10 - articulation) div 10 ticks; the pieces
    // sound exactly that long and stay silent for the rest.
    const std::uint32_t sounding = static_cast<std::uint32_t>(
        std::uint64_t{note.ticks} * (max_articulation - note.articulation) / 10);
    if (sounding == 0) {
      // Articulation 10 still sounds for the one tick in which the note starts.
      TuneNote first = note;
      // This piece keeps articulation 10, so a note of 300 ticks becomes one of 255 and a rest of
      // 45.
      first.ticks = max_note_ticks;
      out.push_back(first);
      append_pieces(out, rest, note.ticks - max_note_ticks);
      continue;
    }
    TuneNote tied = note;
    tied.articulation = 0;
    append_pieces(out, tied, sounding);
    append_pieces(out, rest, note.ticks - sounding);
  }
  tune.notes = std::move(out);
  return split;
}

void write_song(ShowBlock& block, const Tune& tune) {
  if (tune.notes.size() > max_song_notes) {
    throw TuneError("the tune has " + std::to_string(tune.notes.size()) +
                    " notes; a show holds at most " + std::to_string(max_song_notes));
  }
  // The notes are checked before the first byte is written; checking inside the writing loop would
  // leave a half-written song when a later note fails.
  for (std::size_t i = 0; i < tune.notes.size(); ++i) {
    const TuneNote& note = tune.notes[i];
    const auto fault = [&](const std::string& why) {
      throw TuneError(describe_note(i, note) + ": " + why);
    };
    if (note.ticks > max_note_ticks) {
      fault("lasts " + std::to_string(note.ticks) + " ticks; a note lasts at most " +
            std::to_string(max_note_ticks) + " (split it into tied notes)");
    }
    // The length limit above holds for rests too. Their octave and articulation go unchecked
    // because both are written as 0.
    if (note.is_rest()) continue;
    if (note.semitone > 11) fault("the semitone must be 0..11 or a rest");
    if (note.octave > max_octave) fault("the octave must be 0..8");
    if (note.articulation > max_articulation) fault("the articulation must be 0..10");
  }
  auto song = block.song();
  std::fill(song.begin(), song.end(), std::uint8_t{0});
  // Stored low byte first: 2491 notes become 0xBB, 0x09.
  const auto count = static_cast<std::uint16_t>(tune.notes.size());
  song[20] = static_cast<std::uint8_t>(count);
  song[21] = static_cast<std::uint8_t>(count >> 8);
  std::size_t at = song_header_bytes;
  for (const TuneNote& note : tune.notes) {
    // At most 255 x 48 = 12240, which fits 16 bits thanks to the length check above.
    const auto duration = static_cast<std::uint16_t>(note.ticks * duration_per_tick);
    song[at] = note.is_rest() ? std::uint8_t{0} : note.octave;
    // Adding 1 keeps a C of articulation 0 distinct from a rest. C# with articulation 3 gives 2 <<
    // 4 | 3 = 0x23.
    song[at + 1] = note.is_rest()
                       ? std::uint8_t{0}
                       : static_cast<std::uint8_t>((note.semitone + 1) << 4 | note.articulation);
    song[at + 2] = static_cast<std::uint8_t>(duration);
    song[at + 3] = static_cast<std::uint8_t>(duration >> 8);
    at += 4;
  }
}

ShowBlock make_tune_show(const Tune& tune) {
  ShowBlock block = make_reference_block();
  write_song(block, tune);
  block.music_on() = 1;
  return block;
}

Clock tune_end_cu(const Tune& tune) {
  // A note of 0 ticks still lasts one tick in the player.
  std::uint64_t ticks = 0;
  for (const TuneNote& note : tune.notes) ticks += std::max<std::uint32_t>(note.ticks, 1);
  // The added 1 is the tick that starts note 0: notes of 10 and 0 ticks end at tick 1 + 10 + 1 =
  // 12.
  return tick_time_cu(1 + ticks);
}

}  // namespace marquee::tunes
