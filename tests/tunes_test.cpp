// Tunes from PLAY strings, RTTTL ringtones and MIDI files: the notes each converter makes,
// the rounding of lengths to timer ticks, the song area they go into, and the tune command.
#include <gtest/gtest.h>

#include "support/command.hpp"
#include "support/errors.hpp"

// libsmf checks the importer's timing independently; smf.h wants GLib included first.
#include <glib.h>
#include <smf.h>
#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "kit/headless_run.hpp"
#include "kit/speaker_synth.hpp"
#include "support/golden.hpp"
#include "tunes/formats.hpp"
#include "tunes/tune.hpp"
#include "tunes/tune_file.hpp"

namespace marquee {
namespace {

using namespace tunes;

const std::filesystem::path fixtures =
    std::filesystem::path(MARQUEE_GOLDEN_DIR) / ".." / "fixtures" / "tunes";
constexpr double ticks_per_second = 1193180.0 / 65536.0;

// A note list as one line: "E3/1:9" is E in octave 3 with articulation 1 for 9 ticks, "R:9"
// a rest of 9 ticks.
std::string describe(const Tune& tune) {
  std::string text;
  for (const TuneNote& note : tune.notes) {
    if (!text.empty()) text += ' ';
    if (note.is_rest()) {
      text += "R";
    } else {
      text += note_name(note.semitone);
      text += std::to_string(note.octave);
      text += '/';
      text += std::to_string(note.articulation);
    }
    text += ':';
    text += std::to_string(note.ticks);
  }
  return text;
}

std::string report_of(const ImportedTune& imported) {
  std::string text;
  for (const std::string& line : imported.report) text += line + "\n";
  return text;
}

std::string error_of(const std::function<void()>& convert) {
  return testing::error_message<TuneError>(convert);
}

TuneNote tone(int octave, int semitone, int articulation, std::uint32_t ticks) {
  return TuneNote{static_cast<std::uint8_t>(octave), static_cast<std::uint8_t>(semitone),
                  static_cast<std::uint8_t>(articulation), ticks};
}
TuneNote rest(std::uint32_t ticks) {
  return TuneNote{0, TuneNote::rest, 0, ticks};
}

// Files a test writes, in a folder of this process that goes when the process ends.
std::filesystem::path scratch(const std::string& name) {
  static const struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("marquee-tunes-test-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  return folder.path / name;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// ---- the song area -------------------------------------------------------------------------

TEST(TuneSong, NotesGoIntoTheSongAreaAsThePlayerReadsThem) {
  ShowBlock block = make_reference_block();
  auto song = block.song();
  std::fill(song.begin(), song.end(), std::uint8_t{0xEE});  // a tune written before
  Tune tune;
  tune.notes = {tone(3, 9, 1, 9), rest(5), tone(8, 11, 10, 255), tone(0, 0, 0, 0)};
  write_song(block, tune);

  EXPECT_EQ(block.word_at(0x650D + 20), 4);
  const struct {
    std::size_t note;
    std::array<std::uint8_t, 4> bytes;
  } expected[] = {
      {0, {3, 0xA1, 432 & 0xFF, 432 >> 8}},      // A in octave 3, 9 x 48
      {1, {0, 0x00, 240, 0}},                    // a rest: high nibble 0
      {2, {8, 0xCA, 12240 & 0xFF, 12240 >> 8}},  // B in octave 8, articulation 10
      {3, {0, 0x10, 0, 0}},                      // C in octave 0, no ticks
  };
  for (const auto& e : expected) {
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(song[36 + 4 * e.note + i], e.bytes[i]) << "note " << e.note << " byte " << i;
    }
  }
  // Nothing of the earlier tune is left behind.
  EXPECT_TRUE(std::all_of(song.begin() + 36 + 16, song.end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(song.begin(), song.begin() + 20, [](auto b) { return b == 0; }));
}

TEST(TuneSong, ANoteOutOfRangeOrTooManyNotesAreRefusedWithTheBlockUntouched) {
  const struct {
    std::vector<TuneNote> notes;
    const char* message;
  } cases[] = {
      {std::vector<TuneNote>(2492, tone(3, 0, 0, 1)), "2492 notes; a show holds at most 2491"},
      {{tone(3, 0, 0, 1), tone(3, 0, 0, 256)}, "note 2 (C in octave 3): lasts 256 ticks"},
      {{rest(256)}, "note 1 (rest): lasts 256 ticks"},
      {{tone(9, 0, 0, 1)}, "the octave must be 0..8"},
      {{tone(3, 0, 11, 1)}, "the articulation must be 0..10"},
      {{tone(3, 12, 0, 1)}, "the semitone must be 0..11"},
  };
  for (const auto& c : cases) {
    ShowBlock block = make_reference_block();
    const ShowBlock before = block;
    Tune tune;
    tune.notes = c.notes;
    const std::string error = error_of([&] { write_song(block, tune); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_TRUE(std::equal(before.song().begin(), before.song().end(), block.song().begin()));
  }
  ShowBlock block = make_reference_block();
  Tune full;
  full.notes.assign(2491, tone(3, 0, 0, 255));
  EXPECT_NO_THROW(write_song(block, full));
}

TEST(TuneSong, LongNotesSplitIntoTiedNotesThatSoundAsLongAsTheOneNote) {
  const struct {
    TuneNote note;
    const char* pieces;
  } cases[] = {
      {tone(3, 0, 2, 255), "C3/2:255"},                 // fits: unchanged
      {rest(600), "R:255 R:255 R:90"},                  // rests become rests
      {tone(3, 0, 0, 300), "C3/0:255 C3/0:45"},         // legato: all tied
      {tone(3, 0, 2, 600), "C3/0:255 C3/0:225 R:120"},  // sounds 600 x 8 div 10 = 480
      {tone(3, 0, 1, 461), "C3/0:255 C3/0:159 R:47"},   // sounds 461 x 9 div 10 = 414
      {tone(3, 0, 10, 400), "C3/10:255 R:145"},         // sounds its first tick only
      {tone(3, 0, 11, 300), "C3/11:300"},  // no note the player takes: for write_song to name
  };
  for (const auto& c : cases) {
    Tune tune;
    tune.notes = {c.note};
    split_long_notes(tune);
    EXPECT_EQ(describe(tune), c.pieces) << describe(Tune{"", {c.note}});
  }
}

// The whole way from a PLAY string to the speaker: the show of make_tune_show sounds each note
// at its pitch from the first tick on and ends its first round at tune_end_cu.
TEST(TuneSong, TheTuneShowPlaysTheNotesFromTheFirstTick) {
  struct Speaker : MachineObserver {
    std::vector<std::array<std::uint64_t, 3>> tones;  // on tick, off tick, divisor
    bool on = false;
    void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
      if (gate == 3 && !on) tones.push_back({t / tick_cu, 0, divisor});
      if (gate != 3 && on) tones.back()[1] = t / tick_cu;
      on = gate == 3;
    }
  } speaker;
  const ImportedTune imported = convert_play("T120 L4 ML O3 A P4 MN O4 C", "t.mml");
  ASSERT_EQ(describe(imported.tune), "A3/0:9 R:9 C4/1:9");
  HeadlessOptions options;
  options.run_limit = tune_end_cu(imported.tune);
  EXPECT_EQ(options.run_limit, tick_time_cu(28));
  run_headless(make_tune_show(imported.tune), options, &speaker);
  ASSERT_EQ(speaker.tones.size(), 3u);
  EXPECT_EQ(speaker.tones[0], (std::array<std::uint64_t, 3>{1, 10, 1193180 / 440}));
  EXPECT_EQ(speaker.tones[1], (std::array<std::uint64_t, 3>{19, 27, 1193180 / 523}));
  EXPECT_EQ(speaker.tones[2][0], 28u);  // the tune starts again as the run ends
}

// A tune is cut where one tone ends and the next begins, never inside a tone split into tied
// pieces, at the song area's size or earlier limits.
TEST(TuneSong, LongTunesAreCutAtANoteBoundary) {
  // 18.2 ticks a second: 3000 notes of 2 ticks, every third tied to the next.
  std::vector<std::uint32_t> ticks(3000, 2);
  std::vector<std::uint8_t> tied(3000, 0);
  for (std::size_t i = 1; i < tied.size(); i += 3) tied[i] = 1;
  const struct {
    TuneLimits limits;
    std::size_t keep;
    const char* warning;
  } cases[] = {
      {{},
       2491,
       "kept the first 2491 of 3000 notes, 273.64 s of 329.55 s (a show holds at most "
       "2491 notes)"},
      {{100, std::nullopt},
       100,
       "kept the first 100 of 3000 notes, 10.99 s of 329.55 s "
       "(--max-notes 100)"},
      {{std::nullopt, 1.0},
       9,
       "kept the first 9 of 3000 notes, 0.99 s of 329.55 s "
       "(--max-seconds 1)"},
      {{5000, 1000.0}, 2491, "(a show holds at most 2491 notes)"},
      {{2, std::nullopt}, 1, "(--max-notes 2)"},  // the second note sounds on into the third
  };
  for (const auto& c : cases) {
    const TuneCut cut = plan_tune_cut(ticks, tied, c.limits);
    EXPECT_EQ(cut.keep, c.keep) << c.warning;
    ASSERT_TRUE(cut.warning) << c.warning;
    EXPECT_NE(cut.warning->find(c.warning), std::string::npos) << *cut.warning;
  }
  // A limit inside the first tone cuts through it rather than keep nothing.
  const std::vector<std::uint32_t> one_tone(3, 2);
  const std::vector<std::uint8_t> all_tied = {1, 1, 0};
  EXPECT_EQ(plan_tune_cut(one_tone, all_tied, {std::nullopt, 0.15}).keep, 1u);
  const std::vector<std::uint32_t> few(10, 2);
  const std::vector<std::uint8_t> untied(10, 0);
  EXPECT_FALSE(plan_tune_cut(few, untied, {}).warning);
  EXPECT_EQ(plan_tune_cut(few, untied, {}).keep, 10u);
}

// ---- PLAY ----------------------------------------------------------------------------------

// A quarter note at the default tempo 120 lasts 0.5 s, 9.103 ticks.
TEST(TunePlay, CommandsTable) {
  const struct {
    const char* play;
    const char* notes;
  } cases[] = {
      {"C", "C4/1:9"},                     // O4, L4, T120, MN by default
      {"O3 A", "A3/1:9"},                  // O3 starts at middle C: 440 Hz
      {"N1 N0 N84", "C0/1:9 R:9 B6/1:9"},  // N0 is a rest
      {"O0 < C O6 > B", "C0/1:9 B6/1:9"},  // < and > stay within 0..6
      {"C# D+ E- C- B#", "C#4/1:9 D#4/1:9 D#4/1:9 B3/1:9 C5/1:10"},
      {"L8 CCCC", "C4/1:5 C4/1:4 C4/1:5 C4/1:4"},  // 4.55 ticks each, the error carried
      {"C8 C. C..", "C4/1:5 C4/1:13 C4/1:21"},     // 4.55, 13.65 and 20.48 ticks
      {"P4 P8.", "R:9 R:7"},                       // pauses, dotted too
      {"L16 N13. C16", "C1/1:3 C4/1:3"},           // N takes the current length and dots
      {"ML C MS C MN C MF MB C", "C4/0:9 C4/2:9 C4/1:9 C4/1:9"},
      {"t 150 l 8 c d", "C4/1:4 D4/1:3"},         // any case, blanks anywhere
      {"T32 L1 C", "C4/1:137"},                   // 7.5 s
      {"T32 L1 C...", "C4/0:255 C4/0:159 R:47"},  // 25.3 s: 461 ticks, split
      {"T255 L64 C D", "D4/1:1"},                 // 0.27 ticks: no tick of its own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(convert_play(c.play, "t.mml").tune), c.notes) << c.play;
  }
}

TEST(TunePlay, WhatWasChangedIsReported) {
  EXPECT_NE(report_of(convert_play("T255 L64 C D", "t")).find("left out 1 note too short"),
            std::string::npos);
  EXPECT_NE(report_of(convert_play("T32 L1 C...", "t")).find("split 1 note longer than 255"),
            std::string::npos);
}

TEST(TunePlay, ErrorsNameLineAndColumn) {
  const struct {
    const char* play;
    const char* error;
  } cases[] = {
      {"L0", "t.mml: line 1, column 2: 0 after L is outside 1..64"},
      {"CDH", "t.mml: line 1, column 3: 'H' is not a PLAY command"},
      {"T20", "line 1, column 2: 20 after T is outside 32..255"},
      {"O7", "line 1, column 2: 7 after O is outside 0..6"},
      {"N85", "line 1, column 2: 85 after N is outside 0..84"},
      {"C65", "line 1, column 2: 65 after C is outside 1..64"},
      {"C0", "line 1, column 2: 0 after C is outside 1..64"},
      {"P", "line 1, column 1: P needs a number from 1 to 64"},
      {"L", "line 1, column 1: L needs a number from 1 to 64"},
      {". C", "line 1, column 1: a dot must follow a note or a pause"},
      {"C.........", "line 1, column 10: more than 8 dots"},
      {"O0 C-", "line 1, column 4: C- in octave 0 lies below the lowest note"},
      {"MX", "line 1, column 1: M must be followed by N, L, S, F or B"},
      {"X", "line 1, column 1: X plays a string variable"},
      {"C\n  D Z", "line 2, column 5: 'Z' is not a PLAY command"},
      {"' a comment\nCD;", "line 2, column 3: ';' is not a PLAY command"},
      {"10 PLAY \"CDE\"\n20 PLAY \"C Q\"", "line 2, column 12: 'Q' is not a PLAY command"},
      {"10 PRINT \"CDE\"", "a BASIC program without a PLAY \"...\" statement"},
      {"", "t.mml: no notes: the PLAY string plays nothing"},
      {"T120 MB", "t.mml: no notes"},
      {"T255 L64 C", "no notes: the PLAY string plays nothing; left out 1 note too short"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { convert_play(c.play, "t.mml"); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.play << "\n" << error;
  }
}

TEST(TunePlay, BasicProgramsPlayTheirPlayStringsInOrder) {
  const char* program =
      "10 PLAY \"T150 L8 O2\" : PRINT \"PLAY \"\"X\"\"\"\n"  // strings elsewhere are text
      "20 PLAY \"C D\" ' PLAY \"E\" is a comment\n"
      "30 REM PLAY \"F\"\n"
      "40 PLAY ON\n"
      "50 DISPLAY = 1 : PLAY \">C\"\n"
      "60 PLAY M$\n";
  const ImportedTune imported = convert_play(program, "tune.bas");
  EXPECT_EQ(describe(imported.tune), "C2/1:4 D2/1:3 C3/1:4");
  EXPECT_EQ(imported.tune.name, "tune");
  EXPECT_NE(report_of(imported).find("line 6: a PLAY of a string expression was skipped"),
            std::string::npos)
      << report_of(imported);
}

// ---- RTTTL ---------------------------------------------------------------------------------

TEST(TuneRtttl, NotesTable) {
  const struct {
    const char* rtttl;
    const char* notes;
  } cases[] = {
      // d=4, o=6, b=63 by default: a quarter lasts 0.952 s, 17.34 ticks.
      {"t::c", "C5/1:17"},
      {"t:d=8,o=5,b=120:a4", "A3/1:5"},  // RTTTL octave 4 holds A = 440 Hz
      {"t:d=4,o=5,b=120:4a,8a.,4a.4,4a4.", "A4/1:9 A4/1:7 A3/1:14 A3/1:13"},
      {"t:b=120:p,8p,h,c#,b#", "R:9 R:5 B5/1:9 C#5/1:9 C6/1:9"},
      {"t:d=4,l=15,s=N,o=5,b=120:c", "C4/1:9"},  // unknown settings are ignored
      {" T : D=8 , O=4 , B=100 : C , E , G , ", "C3/1:5 E3/1:6 G3/1:5"},
      {"t:o=5,b=120:8c,\n  8e,\n  8g", "C4/1:5 E4/1:4 G4/1:5"},  // wrapped lines
      {"t:d=32,b=900:c", ""},                                    // 0.15 ticks
      {"t:o=1,b=120:c,b9", "C0/1:9 B8/1:9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(convert_rtttl(c.rtttl, "t.rtttl").tune), c.notes) << c.rtttl;
  }
  const ImportedTune named = convert_rtttl("  Smoke Test : d=4,l=15:c", "t.rtttl");
  EXPECT_EQ(named.tune.name, "Smoke Test");
  EXPECT_NE(report_of(named).find("setting 'l=15' ignored"), std::string::npos);
}

TEST(TuneRtttl, ErrorsNameLineAndColumn) {
  const struct {
    const char* rtttl;
    const char* error;
  } cases[] = {
      {"nocolons", "t.rtttl: line 1, column 9: a ringtone has three parts, name:settings:notes"},
      {"t:d=3:c", "line 1, column 5: a length of 3 is none of 1, 2, 4, 8, 16, 32, 64"},
      {"t:o=0:c", "line 1, column 5: octave 0 is outside 1..9"},
      {"t:b=0:c", "line 1, column 5: b=0 is outside 1..9999"},
      {"t:d=x:c", "line 1, column 5: d= needs a whole number"},
      {"t:x:c", "line 1, column 3: a setting is written key=value"},
      {"t::c,x", "line 1, column 6: 'x' is not a note"},
      {"t::c,,d", "line 1, column 6: an empty note between two commas"},
      {"t::3c", "line 1, column 4: a length of 3"},
      {"t::8", "line 1, column 5: a note letter must follow the length"},
      {"t::c0", "line 1, column 5: octave 0 is outside 1..9"},
      {"t::c#5x", "line 1, column 7: 'x' after the note"},
      {"t::c.5.", "line 1, column 7: '.' after the note"},
      {"t::b#9", "line 1, column 4: b# in octave 9 lies above the highest note"},
      {"t::c\nu::d", "line 2, column 2: a file holds one ringtone; another one starts here"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { convert_rtttl(c.rtttl, "t.rtttl"); });
    EXPECT_NE(error.find(c.error), std::string::npos) << c.rtttl << "\n" << error;
  }
}

// ---- lengths in ticks ----------------------------------------------------------------------

// Rounding each note on its own would make 2000 sixteenths at T150 (1.82 ticks each) last
// 4000 ticks; carried from note to note, the error never grows past half a tick.
TEST(TuneTiming, ALongTuneKeepsItsTempoToWithinATick) {
  const struct {
    std::string text;
    bool rtttl;
    double seconds;
  } cases[] = {
      {"T150 L16 " + std::string(2000, 'C'), false, 2000 * 0.1},
      {"T97 L8 " +
           [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "C. D16 E8.. P32 ";
             return s;
           }(),
       false, 500 * (60.0 / 97 / 2) * (1.5 + 0.5 + 2.25 + 0.25)},
      {"t:d=8,o=5,b=333:" +
           [] {
             std::string s;
             for (int i = 0; i < 999; ++i) s += "c,16d.,";
             return s;
           }(),
       true, 999 * (240.0 / 333) * (1.0 / 8 + 1.5 / 16)},
  };
  for (const auto& c : cases) {
    const Tune tune = c.rtttl ? convert_rtttl(c.text, "t").tune : convert_play(c.text, "t").tune;
    const double exact = c.seconds * ticks_per_second;
    EXPECT_LE(std::abs(static_cast<double>(tune.total_ticks()) - exact), 1.0)
        << c.text.substr(0, 30) << ": " << tune.total_ticks() << " ticks for " << exact;
  }
}

// ---- the fixtures --------------------------------------------------------------------------

TEST(TuneFixtures, EachFormatGivesTheNotesOfItsTune) {
  const struct {
    const char* file;
    const char* name;
    const char* notes;
  } cases[] = {
      {"ode-to-joy.bas", "ode-to-joy",
       "E3/1:9 E3/1:9 F3/1:9 G3/1:9 G3/1:10 F3/1:9 E3/1:9 D3/1:9 C3/1:9 C3/1:9 D3/1:9 E3/1:9 "
       "E3/1:14 D3/1:4 D3/1:19 "
       "E3/1:9 E3/1:9 F3/1:9 G3/1:9 G3/1:9 F3/1:9 E3/1:9 D3/1:9 C3/1:10 C3/1:9 D3/1:9 E3/1:9 "
       "D3/1:14 C3/1:4 C3/1:18"},
      // T100: a quarter lasts 0.6 s, 10.92 ticks.
      {"frere-jacques.mml", "frere-jacques",
       "F3/2:11 G3/2:11 A3/2:11 F3/2:11 F3/2:11 G3/2:11 A3/2:10 F3/2:11 "
       "A3/2:11 A#3/2:11 C4/2:22 A3/2:11 A#3/2:11 C4/2:22 "
       "C4/2:5 D4/2:6 C4/2:5 A#3/2:6 A3/2:11 F3/2:10 C4/2:6 D4/2:5 C4/2:6 A#3/2:5 A3/2:11 "
       "F3/2:11 "
       "F3/0:11 C3/0:11 F3/0:22 F3/0:11 C3/0:11 F3/0:22 R:21"},
      // b=140: a quarter lasts 0.429 s, 7.8 ticks.
      {"greensleeves.rtttl", "Greensleeves",
       "A4/1:4 C5/1:16 D5/1:7 E5/1:12 F5/1:4 E5/1:8 D5/1:15 B4/1:8 G4/1:12 A4/1:4 B4/1:8 "
       "C5/1:15 A4/1:8 A4/1:12 G#4/1:4 A4/1:7 B4/1:16 G#4/1:8 E4/1:15 "
       "A4/1:4 C5/1:16 D5/1:8 E5/1:11 F5/1:4 E5/1:8 D5/1:16 B4/1:7 G4/1:12 A4/1:4 B4/1:8 "
       "C5/1:8 B4/1:4 A4/1:4 G#4/1:7 F#4/1:4 G#4/1:4 A4/1:24 R:15"},
  };
  for (const auto& c : cases) {
    const ImportedTune imported = load_tune_file(fixtures / c.file);
    EXPECT_EQ(imported.tune.name, c.name);
    EXPECT_EQ(describe(imported.tune), c.notes) << c.file;
  }
}

TEST(TuneFixtures, FormatByExtensionOrContent) {
  const std::uint8_t midi[] = {'M', 'T', 'h', 'd', 0, 0};
  const struct {
    const char* path;
    std::string_view content;
    TuneFormat format;
  } cases[] = {
      {"a.mid", "", TuneFormat::midi},
      {"a.MIDI", "", TuneFormat::midi},
      {"a.dat", std::string_view(reinterpret_cast<const char*>(midi), 6), TuneFormat::midi},
      {"a.mml", "MThd", TuneFormat::midi},
      {"a.rtttl", "CDE", TuneFormat::rtttl},
      {"a.txt", "Tune:d=4,o=5,b=100:c,d", TuneFormat::rtttl},
      {"a.txt", "\n  Tune::c", TuneFormat::rtttl},
      {"a.txt", "T120 CDE", TuneFormat::play},
      {"a.bas", "x:d=4:c", TuneFormat::play},
      {"a.play", "", TuneFormat::play},
      {"noext", "10 PLAY \"CDE\"", TuneFormat::play},
  };
  for (const auto& c : cases) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.content.data());
    EXPECT_EQ(detect_tune_format(c.path, {bytes, c.content.size()}), c.format) << c.path;
  }
  EXPECT_EQ(parse_tune_format("RTTTL"), TuneFormat::rtttl);
  EXPECT_NE(error_of([] { parse_tune_format("abc"); }).find("unknown tune format 'abc'"),
            std::string::npos);
  EXPECT_NE(error_of([] { load_tune_file(fixtures / "missing.mml"); }).find("missing.mml"),
            std::string::npos);
}

// ---- MIDI ----------------------------------------------------------------------------------

// A Standard MIDI File written out byte by byte, for cases no tool makes on purpose.
struct MidiEvent {
  int pulse;
  std::vector<std::uint8_t> bytes;
};
MidiEvent on(int pulse, int channel, int key, int velocity = 100) {
  return {pulse,
          {static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key),
           static_cast<std::uint8_t>(velocity)}};
}
MidiEvent off(int pulse, int channel, int key) {
  return {pulse, {static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key), 64}};
}
MidiEvent tempo(int pulse, int micros_per_quarter) {
  return {pulse,
          {0xFF, 0x51, 3, static_cast<std::uint8_t>(micros_per_quarter >> 16),
           static_cast<std::uint8_t>(micros_per_quarter >> 8),
           static_cast<std::uint8_t>(micros_per_quarter)}};
}
MidiEvent track_name(const std::string& name) {
  MidiEvent event{0, {0xFF, 0x03, static_cast<std::uint8_t>(name.size())}};
  for (const char c : name) event.bytes.push_back(static_cast<std::uint8_t>(c));
  return event;
}
MidiEvent end_of_track(int pulse) {
  return {pulse, {0xFF, 0x2F, 0}};
}

std::vector<std::uint8_t> midi_file(std::vector<std::vector<MidiEvent>> tracks, int ppqn = 96,
                                    int division = 0) {
  std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0};
  const auto word = [&](int v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  out.push_back(tracks.size() == 1 ? 0 : 1);
  word(static_cast<int>(tracks.size()));
  word(division != 0 ? division : ppqn);
  for (auto& events : tracks) {
    // In time order, events of one time in the order given (std::stable_sort's buffer trips
    // AddressSanitizer with this compiler).
    std::vector<std::size_t> order(events.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return events[a].pulse != events[b].pulse ? events[a].pulse < events[b].pulse : a < b;
    });
    std::vector<MidiEvent> sorted;
    for (const std::size_t i : order) sorted.push_back(events[i]);
    events = std::move(sorted);
    if (events.empty() || events.back().bytes[0] != 0xFF || events.back().bytes[1] != 0x2F) {
      events.push_back(end_of_track(events.empty() ? 0 : events.back().pulse));
    }
    std::vector<std::uint8_t> body;
    int time = 0;
    for (const MidiEvent& event : events) {
      const auto delta = static_cast<std::uint32_t>(event.pulse - time);
      time = event.pulse;
      std::uint8_t groups[5];
      int n = 0;
      std::uint32_t v = delta;
      do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
      } while (v != 0);
      while (n > 1) body.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
      body.push_back(groups[0]);
      body.insert(body.end(), event.bytes.begin(), event.bytes.end());
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    out.insert(out.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(size >> 24),
                           static_cast<std::uint8_t>(size >> 16),
                           static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// At 96 pulses to the quarter and 120 quarters a minute, 96 pulses last 9.103 ticks.
TEST(TuneMidi, NotesTable) {
  const struct {
    const char* what;
    std::vector<std::vector<MidiEvent>> tracks;
    MidiChoice choice;
    const char* notes;
  } cases[] = {
      {"the highest note sounds; a lower one held under it is struck again after it",
       {{on(0, 0, 60), on(96, 0, 67), on(96, 0, 55), off(192, 0, 67), off(192, 0, 55),
         off(384, 0, 60)}},
       {},
       "C3/0:9 G3/0:9 C3/0:18"},
      {"a tempo change in the middle of a note: 0.5 s + 0.25 s",
       {{on(0, 0, 60), tempo(96, 250'000), off(192, 0, 60)}},
       {},
       "C3/0:14"},
      {"a key struck again before its release; a note-on of velocity 0 releases",
       {{on(0, 0, 60), on(96, 0, 60), off(192, 0, 60), on(192, 0, 62), on(288, 0, 62, 0),
         end_of_track(384)}},
       {},
       "C3/1:9 C3/0:9 D3/0:9 R:9"},
      {"keys below C1 are raised into octave 0; MIDI's highest key fits octave 8",
       {{on(0, 0, 12), off(96, 0, 12), on(96, 0, 23), off(192, 0, 23), on(192, 0, 24),
         off(288, 0, 24), on(288, 0, 127), off(384, 0, 127)}},
       {},
       "C0/0:9 B0/0:9 C0/0:9 G8/0:9"},
      {"the tune starts at the first note; silence up to the end of the track stays",
       {{on(96, 0, 69), off(192, 0, 69), end_of_track(480)}},
       {},
       "A3/0:9 R:27"},
      {"percussion is left out unless its channel is chosen",
       {{on(0, 9, 36), on(0, 0, 48), off(96, 9, 36), off(96, 0, 48), on(96, 9, 38),
         off(192, 9, 38)}},
       {},
       "C2/0:9 R:9"},
      {"percussion chosen",
       {{on(0, 9, 36), on(0, 0, 48), off(96, 9, 36), off(96, 0, 48), on(96, 9, 38),
         off(192, 9, 38)}},
       {std::nullopt, 10},
       "C1/0:9 D1/0:9"},
      {"the melody: the highest of the tracks that play one note at a time",
       {{tempo(0, 500'000)},
        {on(0, 0, 60), off(192, 0, 60)},
        {on(0, 1, 64), off(96, 1, 64), on(96, 1, 65), off(192, 1, 65)}},
       {},
       "E3/0:9 F3/0:9"},
      {"a track that names itself the melody, though others have four times its notes",
       {{track_name("Melody"), on(0, 0, 72), off(96, 0, 72)},
        {on(0, 1, 60), off(24, 1, 60), on(24, 1, 64), off(48, 1, 64), on(48, 1, 67), off(72, 1, 67),
         on(72, 1, 76), off(96, 1, 76)}},
       {},
       "C4/0:9"},
      {"a track chosen",
       {{tempo(0, 500'000)},
        {on(0, 0, 60), off(192, 0, 60)},
        {on(0, 1, 64), off(96, 1, 64), on(96, 1, 65), off(192, 1, 65)}},
       {2, std::nullopt},
       "C3/0:18"},
      {"a channel chosen across all tracks",
       {{on(0, 2, 72), off(96, 2, 72)},
        {on(96, 2, 71), off(192, 2, 71)},
        {on(0, 1, 64), off(96, 1, 64), on(96, 1, 65), off(192, 1, 65), on(192, 1, 67),
         off(288, 1, 67)}},
       {std::nullopt, 3},
       "C4/0:9 B3/0:9"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = midi_file(c.tracks);
    EXPECT_EQ(describe(convert_midi(bytes, "t.mid", c.choice).tune), c.notes) << c.what;
  }
}

TEST(TuneMidi, WhatWasLeftOutIsReported) {
  const std::vector<std::uint8_t> bytes = midi_file({
      {track_name("Tempo")},
      {track_name("Tune"), on(0, 0, 60), on(0, 0, 52), on(96, 0, 67), on(96, 0, 55),
       off(192, 0, 67), off(192, 0, 55), off(384, 0, 60), off(384, 0, 52), on(384, 9, 40),
       on(384, 0, 10), off(480, 9, 40), off(480, 0, 10)},
      {on(0, 1, 64), off(96, 1, 64)},
  });
  const ImportedTune imported = convert_midi(bytes, "t.mid", {2, std::nullopt});
  EXPECT_EQ(imported.tune.name, "Tune");
  EXPECT_EQ(describe(imported.tune), "C3/0:9 G3/0:9 C3/0:18 A#0/0:10");
  const std::string report = report_of(imported);
  for (const char* line : {
           "took track 2 of 3, \"Tune\" (channel 1, Acoustic Grand Piano), as asked: 5 notes\n",
           "left out 1 note of other tracks; tracks with notes: 3 (1 note)\n",
           "left out 1 note of the percussion channel 10\n",
           "left out 2 notes that sounded only under higher notes\n",
           "cut 1 note where higher notes sounded over them\n",
           "raised 1 note below C1 (33 Hz) by whole octaves into the lowest octave\n",
       }) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "in\n" << report;
  }
}

// A file of one track chunk holding exactly `events`, for faults in the file's structure.
std::vector<std::uint8_t> raw_midi(std::initializer_list<std::uint8_t> events, int tracks = 1) {
  std::vector<std::uint8_t> out = {
      'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, static_cast<std::uint8_t>(tracks), 0, 96};
  out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(events.size())});
  out.insert(out.end(), events);
  return out;
}

// libsmf stops on an assertion or reads past its buffers on such files; they are refused
// before it sees them, with the place of the fault (the track's events start at byte 0x16).
TEST(TuneMidi, BrokenFilesAreRefusedWithThePlaceOfTheFault) {
  std::vector<std::uint8_t> no_division = raw_midi({0, 0xFF, 0x2F, 0});
  no_division[13] = 0;
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* error;
  } cases[] = {
      {raw_midi({0, 0xF7, 1, 0x90, 0, 0xFF, 0x2F, 0}), "track 1, byte 0x16: an F7 escape"},
      {raw_midi({0, 0xF0, 1, 0xF7, 0, 60, 100, 0, 0xFF, 0x2F, 0}),
       "track 1, byte 0x1A: running status after a system-exclusive message"},
      {raw_midi({0, 0xF0, 0x81, 0x80, 0x80, 0x80, 0, 0, 0xFF, 0x2F, 0}),
       "track 1, byte 0x16: a broken system-exclusive message"},
      {raw_midi({0, 0xFF, 0x51, 2, 7, 0xA1, 0, 0xFF, 0x2F, 0}),
       "track 1, byte 0x16: a tempo or time signature too short for its kind"},
      {raw_midi({0x81, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x2F, 0}),
       "track 1, byte 0x16: a broken time step"},
      {raw_midi({0, 0x3C, 100, 0, 0xFF, 0x2F, 0}), "byte 0x16: data without a status byte"},
      {raw_midi({0, 0xF4, 0, 0xFF, 0x2F, 0}), "byte 0x16: status byte 0xF4 is no MIDI event"},
      {raw_midi({}, 0), "the header names no tracks"},
      {no_division, "time division 0: no pulses per quarter note"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { convert_midi(c.bytes, "t.mid"); });
    EXPECT_NE(error.find("t.mid: not a MIDI file that can be read"), std::string::npos) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // Running status, the way files save bytes, is read.
  EXPECT_EQ(
      describe(
          convert_midi(raw_midi({0, 0x90, 60, 100, 96, 60, 0, 0, 0xFF, 0x2F, 0}), "t.mid").tune),
      "C3/0:9");
}

// A file that stops short is read as far as it goes, as common players read it, with a
// warning that says what was wrong and where.
TEST(TuneMidi, FilesThatStopShortAreReadAsFarAsTheyGo) {
  std::vector<std::uint8_t> cut = midi_file({{on(0, 0, 60), off(96, 0, 60)}});
  cut.erase(cut.end() - 3, cut.end());  // the end-of-track event, and the chunk is too short
  std::vector<std::uint8_t> more_tracks = midi_file({{on(0, 0, 60), off(96, 0, 60)}});
  more_tracks[11] = 3;
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* warning;
  } cases[] = {
      {cut, "chunk 1 at byte 0xE gives a length of 12 bytes, but the file ends 9 bytes after"},
      {raw_midi({0, 0x90, 60, 100, 96, 0x80, 60, 0}),
       "track 1, byte 0x1E: the track ends without an end-of-track event; read the track up to"},
      {raw_midi({0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x01, 40, 'a'}),
       "track 1, byte 0x1E: the last event is cut off"},
      {raw_midi({0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xF0, 9, 0xF7}),
       "track 1, byte 0x1E: the last event is cut off"},
      {raw_midi({0, 0x90, 60, 100, 96, 0x80, 60, 0, 0x81}),
       "track 1, byte 0x1E: the last event is cut off"},
      {more_tracks, "the header names 3 tracks; the file ends after 1: read those"},
  };
  for (const auto& c : cases) {
    ImportedTune imported;
    ASSERT_NO_THROW(imported = convert_midi(c.bytes, "t.mid")) << c.warning;
    EXPECT_EQ(describe(imported.tune), "C3/0:9") << c.warning;
    std::string warnings;
    for (const TuneWarning& warning : imported.warnings) {
      EXPECT_EQ(warning.code, "tune-file");
      warnings += warning.message + "\n";
    }
    EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
  }
  // A track that stops before any note is a file without notes.
  EXPECT_NE(error_of([] { convert_midi(raw_midi({}), "t.mid"); }).find("holds no notes"),
            std::string::npos);
}

// Notes one after another on `channel` from `start`, each `length` pulses long and sounding
// for `sounding` of them (all when 0).
std::vector<MidiEvent> line(int channel, int start, int length, std::initializer_list<int> keys,
                            int sounding = 0) {
  std::vector<MidiEvent> events;
  for (const int key : keys) {
    events.push_back(on(start, channel, key));
    events.push_back(off(start + (sounding != 0 ? sounding : length), channel, key));
    start += length;
  }
  return events;
}
std::vector<MidiEvent> joined(std::vector<MidiEvent> a, const std::vector<MidiEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case would have come out otherwise with the whole track or the merged channels that
// were taken before: the melody is followed across voices at their rests.
TEST(TuneMidi, TheMelodyIsTheVoiceMostOftenOnTop) {
  const std::vector<MidiEvent> moving = line(
      0, 0, 96, {67, 69, 67, 69, 67, 69, 67, 69, 67, 69, 67, 69, 67, 69, 67, 69, 67, 69, 67, 69});
  const struct {
    const char* what;
    std::vector<std::vector<MidiEvent>> tracks;
    const char* notes;
    const char* took;
  } cases[] = {
      {"a format-0 file: its channels are voices, the held chord under the melody is left out",
       {{joined(line(0, 0, 96, {72, 74, 76, 77}, 48),
                {on(0, 1, 60), on(0, 1, 64), off(384, 1, 60), off(384, 1, 64)})}},
       "C4/0:5 R:4 D4/0:5 R:4 E4/0:5 R:4 F4/0:5 R:4",
       "took channel 1 (Acoustic Grand Piano) as the melody"},
      {"a lead named so that comes in late: the line present throughout is the tune",
       {joined({track_name("Piano")}, moving),
        {track_name("Semi-Lead"), on(1536, 1, 72), on(1536, 1, 79), off(1920, 1, 72),
         off(1920, 1, 79)}},
       "G3/0:9 A3/0:9 G3/0:9 A3/0:9 G3/0:10 A3/0:9 G3/0:9 A3/0:9 G3/0:9 A3/0:9 G3/0:9 A3/0:9 "
       "G3/0:9 A3/0:9 G3/0:10 A3/0:9 G3/0:9 A3/0:9 G3/0:9 A3/0:9",
       "took track 1 of 2, \"Piano\" (channel 1, Acoustic Grand Piano) as the melody"},
      {"a sparse solo line held over a moving one: the moving one is the tune",
       {{track_name("Solo-Slowstrings"), on(0, 1, 84), off(960, 1, 84), on(960, 1, 86),
         off(1920, 1, 86)},
        joined({track_name("Piano")}, moving)},
       "G3/0:9 A3/0:9 G3/0:9 A3/0:9 G3/0:10 A3/0:9 G3/0:9 A3/0:9 G3/0:9 A3/0:9 G3/0:9 A3/0:9 "
       "G3/0:9 A3/0:9 G3/0:10 A3/0:9 G3/0:9 A3/0:9 G3/0:9 A3/0:9",
       "took track 2 of 2, \"Piano\""},
      {"a melody handed from one track to another, over a bass",
       {{line(0, 0, 96, {72, 74})}, {line(1, 384, 96, {76, 77})}, {on(0, 2, 36), off(576, 2, 36)}},
       "C4/0:9 D4/0:9 R:18 E4/0:10 F4/0:9",
       "in its rests track 1 of 3 (channel 1, Acoustic Grand Piano) (2 notes): 4 notes"},
      {"a rest of two beats in the leading voice is filled by the next voice",
       {joined(line(0, 0, 96, {72, 74}), line(0, 576, 96, {76, 77})),
        {line(1, 0, 96, {64, 62, 64, 62, 64, 62, 64, 62})}},
       "C4/0:9 D4/0:9 E3/0:9 D3/0:9 E3/0:10 D3/0:9 E4/0:9 F4/0:9",
       "in its rests track 2 of 2 (channel 2, Acoustic Grand Piano) (4 notes)"},
  };
  for (const auto& c : cases) {
    const ImportedTune imported = convert_midi(midi_file(c.tracks), "t.mid");
    EXPECT_EQ(describe(imported.tune), c.notes) << c.what;
    EXPECT_NE(report_of(imported).find(c.took), std::string::npos) << c.what << "\n"
                                                                   << report_of(imported);
  }
}

// A tune that goes silent for long, or whose kept beginning is silent, is worth a word.
TEST(TuneMidi, LongSilencesAreWarnedOf) {
  const auto path = scratch("silent.mid");
  const std::vector<std::uint8_t> bytes =
      midi_file({{on(96, 0, 72), off(192, 0, 72), on(2112, 0, 74), off(2208, 0, 74)}});
  write_file(path, std::string(bytes.begin(), bytes.end()));
  const ImportedTune imported = load_tune_file(path);
  EXPECT_NE(report_of(imported).find("dropped 0.50 s of silence before the first note"),
            std::string::npos)
      << report_of(imported);
  ASSERT_EQ(imported.warnings.size(), 1u);
  EXPECT_EQ(imported.warnings[0].code, "tune-silence");
  EXPECT_EQ(imported.warnings[0].message, "the tune is silent for 10.00 s from 0.49 s");

  const auto play = scratch("rests.mml");
  write_file(play, "T120 P1 P1 C");
  TuneOptions options;
  options.limits.max_seconds = 3;
  const ImportedTune rests = load_tune_file(play, options);
  ASSERT_EQ(rests.warnings.size(), 2u);
  EXPECT_EQ(rests.warnings[0].code, "tune-cut");
  EXPECT_EQ(rests.warnings[1].code, "tune-silence");
  EXPECT_TRUE(rests.warnings[1].message.starts_with(
      "what is kept holds only rests: the first tone starts at 4.01 s"))
      << rests.warnings[1].message;
}

TEST(TuneMidi, ErrorsNameTheFileAndTheFault) {
  const std::vector<std::uint8_t> two_tracks =
      midi_file({{on(0, 0, 60), off(96, 0, 60)}, {on(0, 1, 60), off(96, 1, 60)}});
  const std::vector<std::uint8_t> drums = midi_file({{on(0, 9, 36), off(96, 9, 36)}});
  const std::string not_midi = "MThd but nothing after";
  const struct {
    std::vector<std::uint8_t> bytes;
    MidiChoice choice;
    const char* error;
  } cases[] = {
      {{not_midi.begin(), not_midi.end()}, {}, "t.mid: not a MIDI file that can be read"},
      {midi_file({{on(0, 0, 60), off(96, 0, 60)}}, 96, 0xE728),
       {},
       "t.mid: not a MIDI file that can be read (times in SMPTE frames"},
      {midi_file({{tempo(0, 500'000)}}), {}, "t.mid: the file holds no notes"},
      {two_tracks, {3, std::nullopt}, "t.mid: there is no track 3; the file has 2 tracks"},
      {two_tracks,
       {1, 2},
       "t.mid: track 1 of 2, channel 2 holds no notes; tracks with notes: "
       "2 (1 note)"},
      {two_tracks, {std::nullopt, 17}, "a channel is numbered 1..16, not 17"},
      {drums, {}, "no notes outside the percussion channel 10"},
  };
  for (const auto& c : cases) {
    const std::string error = error_of([&] { convert_midi(c.bytes, "t.mid", c.choice); });
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A MIDI file from outside the project: abc2midi makes it from an ABC tune.
std::filesystem::path abc_to_midi(const std::filesystem::path& abc,
                                  const std::filesystem::path& midi) {
  const std::string command =
      "abc2midi '" + abc.string() + "' -o '" + midi.string() + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << command << " (abc2midi comes with Debian's package abcmidi)";
  return midi;
}

// The length of the track as libsmf reckons it through the file's tempo map, in ticks.
double track_ticks(const std::filesystem::path& midi, int track) {
  smf_t* smf = smf_load(midi.c_str());
  if (!smf) return -1;
  const smf_event_t* last = smf_track_get_last_event(smf_get_track_by_number(smf, track));
  const double seconds = last ? last->time_seconds : -1;
  smf_delete(smf);
  return seconds * ticks_per_second;
}

// Where the first note that `track` (and `channel`, 1..16, else any but percussion) sounds
// starts, in ticks: the tune starts there.
double first_note_ticks(const std::filesystem::path& midi, int track, int channel) {
  smf_t* smf = smf_load(midi.c_str());
  if (!smf) return -1;
  smf_track_t* t = smf_get_track_by_number(smf, track);
  double seconds = -1;
  for (int i = 1; t && seconds < 0; ++i) {
    const smf_event_t* event = smf_track_get_event_by_number(t, i);
    if (!event) break;
    const int status = event->midi_buffer_length >= 3 ? event->midi_buffer[0] : 0;
    const int on_channel = (status & 0x0F) + 1;
    if ((status & 0xF0) == 0x90 && event->midi_buffer[2] != 0 &&
        (channel != 0 ? on_channel == channel : on_channel != 10)) {
      seconds = event->time_seconds;
    }
  }
  smf_delete(smf);
  return seconds * ticks_per_second;
}

TEST(TuneMidi, AnAbc2midiFileImportsWithItsTempo) {
  const std::filesystem::path midi = abc_to_midi(fixtures / "round.abc", scratch("round.mid"));
  TuneOptions options;
  const ImportedTune melody = load_tune_file(midi, options);
  // 16 quarter notes at 120 a minute, then 16 at 80: 8 s + 12 s, and the 26 pulses that
  // abc2midi leaves before the end of the track: 365 ticks.
  EXPECT_EQ(melody.tune.total_ticks(), 365u);
  EXPECT_LE(std::abs(static_cast<double>(melody.tune.total_ticks()) - track_ticks(midi, 2)), 1.0);
  EXPECT_EQ(melody.tune.name, "Frere Jacques");
  EXPECT_TRUE(describe(melody.tune).starts_with("C3/0:9 D3/0:9 E3/0:9 C3/1:9 C3/0:9 R:1 D3/0:9"))
      << describe(melody.tune);
  // The slower half: G A G F in eighths at 80 a minute, 6.83 ticks each, the second time.
  EXPECT_NE(describe(melody.tune).find("G3/0:7 A3/0:7 G3/0:7 F3/0:7 E3/0:13 C3/0:14"),
            std::string::npos)
      << describe(melody.tune);
  options.midi.track = 3;
  const ImportedTune bass = load_tune_file(midi, options);
  EXPECT_EQ(bass.tune.total_ticks(), 365u);
  EXPECT_EQ(describe(bass.tune),
            "C1/0:36 G1/0:37 C1/0:36 G1/0:37 C1/0:54 G1/0:55 C1/0:54 R:1 C1/0:54 R:1");
}

// Every track of the tunes that come with abcmidi, where the documentation is installed.
TEST(TuneMidi, TheAbcmidiExamplesImportWithTheirTempo) {
  const std::filesystem::path examples = "/usr/share/doc/abcmidi/examples";
  if (!std::filesystem::is_directory(examples)) GTEST_SKIP() << examples << " is not installed";
  int imported = 0;
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.path().extension() != ".abc") continue;
    const std::filesystem::path midi =
        abc_to_midi(entry.path(), scratch(entry.path().stem().string() + ".mid"));
    smf_t* smf = smf_load(midi.c_str());
    if (!smf) continue;  // abc2midi writes nothing for an ABC file without a tune
    const int tracks = smf->number_of_tracks;
    smf_delete(smf);
    for (int track = 1; track <= tracks; ++track) {
      for (const int channel : {0, 10}) {
        TuneOptions options;
        options.midi.track = track;
        if (channel != 0) options.midi.channel = channel;
        ImportedTune tune;
        try {
          tune = load_tune_file(midi, options);
        } catch (const TuneError& e) {
          EXPECT_NE(std::string(e.what()).find("holds no notes"), std::string::npos) << e.what();
          continue;
        }
        ++imported;
        // From the first note to the end of the track.
        const double expected = track_ticks(midi, track) - first_note_ticks(midi, track, channel);
        EXPECT_LE(std::abs(static_cast<double>(tune.tune.total_ticks()) - expected), 1.0)
            << midi << " track " << track;
        ShowBlock block = make_reference_block();
        if (tune.tune.notes.size() <= max_song_notes) {
          EXPECT_NO_THROW(write_song(block, tune.tune));
        }
      }
    }
  }
  EXPECT_GT(imported, 0);
}

// ---- the tune command ----------------------------------------------------------------------

using Result = testing::CommandResult;

Result run(const std::string& arguments) {
  return testing::run_marquee(arguments);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TuneCommand, WritesTheNoteList) {
  const auto out = scratch("frere-jacques.toml");
  const Result r = run("tune " + (fixtures / "frere-jacques.mml").string() + " -o " + out.string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("33 notes, 371 ticks (20.38 s)"), std::string::npos) << r.output;
  testing::expect_golden_text("tune-frere-jacques.toml", read_text(out));
}

TEST(TuneCommand, WritesTheTuneAsTheSpeakerPlaysItOnce) {
  const auto out = scratch("greensleeves.wav");
  const std::filesystem::path tune = fixtures / "greensleeves.rtttl";
  const Result r = run("tune " + tune.string() + " --wav " + out.string());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  SF_INFO info{};
  SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  sf_close(file);
  EXPECT_EQ(info.samplerate, 48'000);
  EXPECT_EQ(static_cast<std::uint64_t>(info.frames),
            SpeakerSynth::samples_before(tune_end_cu(load_tune_file(tune).tune), 48'000));
}

TEST(TuneCommand, ChoosesTheFormatAndTheMidiTrack) {
  const auto rtttl = scratch("tune.mml");
  write_file(rtttl, "t:d=8,o=5,b=120:c");
  Result r = run("tune --format rtttl " + rtttl.string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("{ octave = 4, note = \"C\", articulation = 1, ticks = 5 }"),
            std::string::npos)
      << r.output;

  const auto midi = scratch("two.mid");
  const std::vector<std::uint8_t> bytes =
      midi_file({{on(0, 0, 60), off(96, 0, 60)}, {on(0, 1, 64), off(96, 1, 64)}});
  write_file(midi, std::string(bytes.begin(), bytes.end()));
  r = run("tune --track 2 " + midi.string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("note = \"E\""), std::string::npos) << r.output;
  r = run("tune --channel 1 " + midi.string());
  EXPECT_NE(r.output.find("note = \"C\""), std::string::npos) << r.output;
}

// A gzipped tune is known by what it unpacks to, and read the same.
TEST(TuneCommand, ReadsGzippedTunes) {
  const auto midi = scratch("two.mid");
  const std::vector<std::uint8_t> bytes =
      midi_file({{on(0, 0, 60), off(96, 0, 60)}, {on(0, 1, 64), off(96, 1, 64)}});
  write_file(midi, std::string(bytes.begin(), bytes.end()));
  const auto play = scratch("three.mml");
  write_file(play, "T120 CDE");
  for (const auto& file : {midi, play}) {
    ASSERT_EQ(testing::run_command("gzip -kf '" + file.string() + "'").exit_code, 0);
  }
  Result r = run("tune --track 2 " + midi.string() + ".gz");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("note = \"E\""), std::string::npos) << r.output;
  r = run("tune " + play.string() + ".gz");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("# \"three\", converted from three.mml.gz: 3 notes"), std::string::npos)
      << r.output;
}

TEST(TuneCommand, ErrorsNameTheFileAndPlace) {
  const auto bad = scratch("bad.mml");
  write_file(bad, "T120 CDQ");
  Result r = run("tune " + bad.string() + " -o " + scratch("bad.toml").string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("bad.mml: line 1, column 8: 'Q' is not a PLAY command"),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(scratch("bad.toml")));
  r = run("tune --format midi " + bad.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("bad.mml: not a MIDI file"), std::string::npos) << r.output;
  r = run("tune --format abc " + bad.string());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("unknown tune format 'abc'"), std::string::npos) << r.output;
  // A file that cannot be read is named with the system's reason.
  for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
           {scratch("missing.mid").string(), "No such file or directory"},
           {scratch("").string(), "Is a directory"}}) {
    r = run("tune " + path);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(r.output.find("marquee tune: " + path + ": cannot be read: " + reason),
              std::string::npos)
        << r.output;
  }
}

}  // namespace
}  // namespace marquee
