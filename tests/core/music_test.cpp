// The tune player: note pitch and timing, rests, looping, the M modes and hostile songs, all
// seen where a listener would notice them, in the speaker changes at the timer ticks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "kit/trace_writer.hpp"
#include "music/music_player.hpp"
#include "player/player.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

// One note as the tests spell it. write_song stores it as four bytes: octave, pitch, then the
// duration with its low byte first. A duration of 48 is one timer tick, so 96 lasts 2 ticks and
// 480 lasts 10.
struct SongNote {
  std::uint8_t octave;
  std::uint8_t pitch;  // semitone + 1 in the high nibble, articulation in the low one
  std::uint16_t duration;
};

// Takes the semitone counted from 0 and stores it plus one, which leaves a high nibble of 0 free
// to mean a rest. note(3, 9, 2, 96) gives the pitch byte (9 + 1) << 4 | 2 = 0xA2. The articulation
// must stay within 0 to 15 or it spills into the semitone.
constexpr SongNote note(int octave, int semitone, int articulation, int duration) {
  return SongNote{static_cast<std::uint8_t>(octave),
                  static_cast<std::uint8_t>((semitone + 1) << 4 | articulation),
                  static_cast<std::uint16_t>(duration)};
}
// Takes the pitch byte as it stands, for values note() is not meant to build, such as the rests
// with high nibble 0 or 13 to 15.
constexpr SongNote raw_note(int octave, int nibbles, int duration) {
  return SongNote{static_cast<std::uint8_t>(octave), static_cast<std::uint8_t>(nibbles),
                  static_cast<std::uint16_t>(duration)};
}

// The count is passed apart from the notes so that a test can make the header disagree with them.
// Bytes beyond the given notes keep their old contents; an empty list rewrites the count alone.
void write_song(ShowBlock& block, std::initializer_list<SongNote> notes,
                std::uint16_t count_in_header) {
  auto song = block.song();
  song[20] = static_cast<std::uint8_t>(count_in_header);
  song[21] = static_cast<std::uint8_t>(count_in_header >> 8);
  std::size_t at = song_header_bytes;
  for (const SongNote& n : notes) {
    song[at] = n.octave;
    song[at + 1] = n.pitch;
    song[at + 2] = static_cast<std::uint8_t>(n.duration);
    song[at + 3] = static_cast<std::uint8_t>(n.duration >> 8);
    at += 4;
  }
}

ShowBlock song_block(std::initializer_list<SongNote> notes, std::uint8_t music_on = 1) {
  ShowBlock block = make_reference_block();
  write_song(block, notes, static_cast<std::uint16_t>(notes.size()));
  block.music_on() = music_on;
  return block;
}

// Integer division drops the fraction: 440 Hz gives 2711. The result fits 16 bits only from 19 Hz
// up, and 0 would divide by zero, so callers pass audible table frequencies.
std::uint16_t divisor_for(std::uint16_t hz) {
  return static_cast<std::uint16_t>(1'193'180 / hz);
}

// A tone as heard: from the tick that switched the speaker on to the tick that switched it
// off (0 while it still sounds).
struct Tone {
  std::uint64_t on_tick;
  std::uint64_t off_tick;
  std::uint16_t divisor;
  friend bool operator==(const Tone&, const Tone&) = default;
};

// Lets GoogleTest print a readable tone when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Tone& tone) {
  return out << "{on " << tone.on_tick << ", off " << tone.off_tick << ", div " << tone.divisor
             << "}";
}

struct SpeakerChange {
  Clock t;
  std::uint8_t gate;
  std::uint16_t divisor;
  friend bool operator==(const SpeakerChange&, const SpeakerChange&) = default;
};

// The tune player hooked to the timer tick of an emulated PC, with the main flow in the test's
// hands: it lets ticks pass and calls music_control between them.
class MusicRig : public MachineObserver {
 public:
  // The observer goes in and the note count is loaded before the tick handler is installed, so the
  // first tick already finds both. The machine is given this rig's own address, so the rig must
  // stay where it was built, and an observer passed as `also` has to outlive it.
  explicit MusicRig(const ShowBlock& block, MachineObserver* also = nullptr)
      : player_(block), also_(also) {
    player_.set_observer(this);
    load_note_count(show());
    show().services.install_tick_handler();
  }

  Show& show() { return player_.show(); }
  ShowBlock& block() { return player_.block(); }
  Machine& pc() { return player_.show().services.machine(); }

  // Takes an absolute tick number since power-on, not a number of ticks to wait, and returns at
  // once if that tick has passed. On return the tick routine for tick n has run, so whatever the
  // test does next falls between ticks n and n + 1.
  void run_to_tick(std::uint32_t n) {
    while (pc().tick_count() < n) run_to_end(pc().wait_for_tick_change(pc().tick_count()));
  }

  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
    changes.push_back({t, gate, divisor});
    if (also_) also_->on_speaker_changed(t, gate, divisor);
  }

  // Folds the raw changes into tones by watching the gate go to 3 and away from it. Dividing by
  // tick_cu rounds down, so a switch made by music_control between ticks 3 and 4 counts as tick 3.
  // Divisor changes alone start no tone, and a tone keeps the divisor it was switched on with.
  std::vector<Tone> tones() const {
    std::vector<Tone> result;
    bool sounding = false;
    for (const SpeakerChange& c : changes) {
      const bool on = c.gate == 3;
      if (on && !sounding) result.push_back({c.t / tick_cu, 0, c.divisor});
      if (!on && sounding) result.back().off_tick = c.t / tick_cu;
      sounding = on;
    }
    return result;
  }

  // Declared ahead of player_, so it exists before the player whose machine reports into it and is
  // destroyed after it.
  std::vector<SpeakerChange> changes;

 private:
  Player player_;
  MachineObserver* also_;
};

// The expected values are what the block's integer tables yield, not exact doublings: semitone 9
// is 440 Hz in octave 3 but 879 in octave 4. The other tests therefore expect 879 too.
TEST(MusicPlayer, NoteFrequenciesFollowTheTables) {
  const ShowBlock block = make_reference_block();
  const struct {
    int octave;
    std::uint16_t hz[12];
  } rows[] = {
      {0, {33, 34, 37, 39, 41, 44, 46, 49, 52, 55, 58, 62}},
      {3, {262, 277, 294, 311, 330, 349, 370, 392, 415, 440, 466, 494}},
      {4, {523, 554, 587, 621, 658, 698, 739, 783, 830, 879, 931, 987}},
      {8, {8372, 8869, 9396, 9955, 10547, 11174, 11839, 12543, 13289, 14079, 14916, 15803}},
  };
  for (const auto& row : rows) {
    for (int semitone = 0; semitone < 12; ++semitone) {
      EXPECT_EQ(note_frequency(block, static_cast<std::uint8_t>(row.octave),
                               static_cast<std::uint8_t>(semitone)),
                row.hz[semitone])
          << "octave " << row.octave << " semitone " << semitone;
    }
  }
}

TEST(MusicPlayer, NotesProgramTheirDivisorAndSoundFromTheFirstTick) {
  MusicRig rig(
      song_block({note(3, 9, 0, 96), note(4, 9, 0, 96), note(0, 0, 0, 96), note(8, 11, 0, 96)}));
  rig.run_to_tick(9);
  // Consecutive articulation-0 notes: each off is the same tick as the next on.
  EXPECT_EQ(rig.tones(), (std::vector<Tone>{{1, 3, divisor_for(440)},
                                            {3, 5, divisor_for(879)},
                                            {5, 7, divisor_for(33)},
                                            {7, 9, divisor_for(15803)},
                                            {9, 0, divisor_for(440)}}));
}

// Total ticks are duration / 48 rounded down, and sounding ticks are that total times the
// articulation's tenths / 10, again rounded down. Duration 100 with articulation 3 gives 2 ticks,
// and 2 x 7 / 10 leaves 1 sounding. Both have a floor of one tick as heard.
TEST(MusicPlayer, NoteLengthAndSoundingTicks) {
  const struct {
    int duration, articulation;
    std::uint64_t total_ticks, sounding_ticks;
  } cases[] = {
      {480, 2, 10, 8},      {480, 0, 10, 10},     {480, 7, 10, 3},
      {480, 10, 10, 1},  // sound_ticks 0: the tone still lasts until the next tick
      {96, 9, 2, 1},     // 2 x 1 / 10 rounds down to 0
      {47, 0, 1, 1},        {47, 5, 1, 1},        {0, 3, 1, 1},  // below 48: 0 ticks, still one
      {100, 3, 2, 1},       {12287, 0, 255, 255}, {480, 11, 10, 1},
      {480, 15, 10, 1},      // past the table: as short as articulation 10
      {20000, 5, 416, 208},  // above 12287: the whole quotient
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "duration " << c.duration << ", articulation " << c.articulation);
    // The second note marks where the first one ends: its on tick is 1 plus the first note's total
    // length. At 10 ticks long it still sounds when the run stops, so exactly two tones are seen.
    MusicRig rig(song_block({note(3, 9, c.articulation, c.duration), note(0, 0, 0, 480)}));
    rig.run_to_tick(static_cast<std::uint32_t>(c.total_ticks + 2));
    const std::vector<Tone> tones = rig.tones();
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[0], (Tone{1, 1 + c.sounding_ticks, divisor_for(440)}));
    EXPECT_EQ(tones[1].on_tick, 1 + c.total_ticks);
  }
}

// Checks the order inside one tick, which tones() cannot show: gate off with the old divisor, new
// divisor while silent, gate on. All three carry the tick's own time.
TEST(MusicPlayer, ArticulationZeroNotesFollowInTheSameTick) {
  MusicRig rig(song_block({note(3, 9, 0, 96), note(4, 0, 0, 96)}));
  rig.run_to_tick(3);
  const Clock t = 3 * tick_cu;
  const std::vector<SpeakerChange> at_tick_3(rig.changes.end() - 3, rig.changes.end());
  EXPECT_EQ(at_tick_3,
            (std::vector<SpeakerChange>{
                {t, 0, divisor_for(440)}, {t, 0, divisor_for(523)}, {t, 3, divisor_for(523)}}));
}

// A duration of 240 is 5 ticks, so a rest begun at tick 1 puts the next note at tick 6 whatever
// the articulation nibble says.
TEST(MusicPlayer, RestsAreSilentForTheirLength) {
  for (int high_nibble : {0, 13, 14, 15}) {
    for (int articulation : {0, 7, 15}) {
      SCOPED_TRACE(::testing::Message()
                   << "high nibble " << high_nibble << ", articulation " << articulation);
      // The octave byte of a rest is ignored, however wild.
      MusicRig rig(
          song_block({raw_note(200, high_nibble << 4 | articulation, 240), note(3, 9, 0, 96)}));
      rig.run_to_tick(7);
      EXPECT_EQ(rig.tones(), (std::vector<Tone>{{6, 0, divisor_for(440)}}));
    }
  }
}

TEST(MusicPlayer, OneNoteTuneRepeatsItsNote) {
  MusicRig rig(song_block({note(3, 9, 2, 96)}));  // 2 ticks, sounding 1
  rig.run_to_tick(10);
  const std::uint16_t d = divisor_for(440);
  EXPECT_EQ(rig.tones(),
            (std::vector<Tone>{{1, 2, d}, {3, 4, d}, {5, 6, d}, {7, 8, d}, {9, 10, d}}));
  EXPECT_EQ(rig.block().note_index(), 0);
}

// Each note lasts one tick, so the three start at ticks 1, 2 and 3, and ticks 4 and 5 bring the
// first two round again.
TEST(MusicPlayer, TuneLoopsBackToTheFirstNote) {
  MusicRig rig(song_block({note(3, 9, 0, 48), note(4, 9, 0, 48), note(0, 0, 0, 48)}));
  rig.run_to_tick(5);
  const std::vector<Tone> tones = rig.tones();
  ASSERT_EQ(tones.size(), 5u);
  EXPECT_EQ(tones[3].divisor, divisor_for(440));
  EXPECT_EQ(tones[4].divisor, divisor_for(879));
}

// With no notes the divisor is never programmed, hence the 0 in the expected change, and the index
// never reaches a real note.
TEST(MusicPlayer, NoteCountZeroStaysSilentAndSilencesEveryTick) {
  MusicRig rig(song_block({}, 1));
  rig.run_to_tick(3);
  EXPECT_TRUE(rig.changes.empty());
  rig.show().services.speaker_on();  // whoever switches it on, the next tick switches it off
  rig.run_to_tick(4);
  ASSERT_EQ(rig.changes.size(), 2u);
  EXPECT_EQ(rig.changes[1], (SpeakerChange{4 * tick_cu, 0, 0}));
  EXPECT_EQ(rig.block().note_index(), 0xFFFF);
}

// Pausing freezes the note's counters. With M 0 after tick 3 and M 1 after tick 6, ticks 4, 5 and
// 6 do not count, so the second note starts at 14 instead of 11. M 2 lets the current note's time
// run out in silence before note 0, unless the tune was off from the start.
TEST(MusicPlayer, MusicControlModes) {
  // Two notes of 10 ticks; the first starts at tick 1. Each step: after `tick`, M `mode`.
  struct Step {
    std::uint32_t tick;
    std::uint8_t mode;
  };
  const std::uint16_t a = divisor_for(440), b = divisor_for(879);
  const struct {
    const char* what;
    std::uint8_t music_on;
    std::vector<Step> steps;
    std::vector<Tone> tones;
  } cases[] = {
      {"M 0 silences at the next tick, M 1 lets the rest of the note pass silently",
       1,
       {{3, 0}, {6, 1}},
       {{1, 4, a}, {14, 24, b}, {24, 0, a}}},
      {"any value but 0 and 2 resumes like 1",
       1,
       {{3, 0}, {6, 7}},
       {{1, 4, a}, {14, 24, b}, {24, 0, a}}},
      {"M 1 while playing changes nothing", 1, {{3, 1}}, {{1, 11, a}, {11, 21, b}, {21, 0, a}}},
      {"M 2 silences at once, then the rest of the note, then note 0",
       1,
       {{3, 2}},
       {{1, 3, a}, {11, 21, a}, {21, 0, b}}},
      {"M 2 after M 0: the paused note's counters run on, then note 0",
       1,
       {{3, 0}, {6, 2}},
       {{1, 4, a}, {14, 24, a}, {24, 0, b}}},
      {"M 2 while the tune is off starts note 0 at the next tick",
       0,
       {{3, 2}},
       {{4, 14, a}, {14, 24, b}, {24, 0, a}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MusicRig rig(song_block({note(3, 9, 0, 480), note(4, 9, 0, 480)}, c.music_on));
    for (const Step& step : c.steps) {
      rig.run_to_tick(step.tick);
      music_control(rig.show(), step.mode);
    }
    rig.run_to_tick(25);
    EXPECT_EQ(rig.tones(), c.tones);
  }
}

TEST(MusicPlayer, NoteCountAboveTheSongAreaLoopsAfterTheLastNoteThatFits) {
  // 2491 is the largest count that fits, with 2490 as the last index; the other two claim more
  // notes than the area holds.
  for (int count : {2491, 2492, 65535}) {
    SCOPED_TRACE(count);
    ShowBlock block = song_block({note(4, 9, 0, 48)});
    // Changes only the header count; the note written by song_block stays at index 0 as the one
    // the loop must come back to.
    write_song(block, {}, static_cast<std::uint16_t>(count));
    const std::size_t last = song_header_bytes + 4 * (max_song_notes - 1);
    block.song()[last] = 3;
    block.song()[last + 1] = 0xA2;  // octave 3, semitone 9, articulation 2
    block.song()[last + 2] = 96;
    MusicRig rig(block);
    // Placed one before the last note so that direct next_note calls step onto index 2490 and then
    // wrap, without playing thousands of notes through the ticks.
    rig.block().note_index() = 2489;
    next_note(rig.show());
    EXPECT_EQ(rig.block().note_index(), 2490);
    EXPECT_EQ(rig.block().note_octave(), 3);
    EXPECT_EQ(rig.block().note_semitone(), 9);
    EXPECT_EQ(rig.pc().speaker_divisor(), divisor_for(440));
    next_note(rig.show());
    EXPECT_EQ(rig.block().note_index(), 0);
    EXPECT_EQ(rig.pc().speaker_divisor(), divisor_for(879));
  }
}

// The clamp is checked in note_frequency itself and then again with an octave byte of 200 read
// from a song by the tick handler.
TEST(MusicPlayer, OctavesAboveEightPlayAsOctaveEight) {
  const ShowBlock block = make_reference_block();
  for (int octave : {9, 15, 255}) {
    for (int semitone : {0, 11}) {
      const auto s = static_cast<std::uint8_t>(semitone);
      EXPECT_EQ(note_frequency(block, static_cast<std::uint8_t>(octave), s),
                note_frequency(block, 8, s));
    }
  }
  MusicRig rig(song_block({note(200, 11, 0, 96)}));
  rig.run_to_tick(1);
  EXPECT_EQ(rig.pc().speaker_divisor(), divisor_for(15803));
}

// Each altered entry pushes one result past 16 bits or down to zero: the frequency, the sounding
// ticks and the divisor. Duration 65535 gives 65535 / 48 = 1365 ticks, while the saturated 65535
// Hz gives a divisor of 18.
TEST(MusicPlayer, AlteredTablesSaturateInsteadOfWrapping) {
  ShowBlock block = make_reference_block();
  block.semitone_ratios()[11] = 65535;
  block.octave_base_hz()[8] = 65535;
  block.octave_base_hz()[0] = 0;
  block.articulation_tenths()[0] = 65535;
  EXPECT_EQ(note_frequency(block, 8, 11), 65535);  // 429,483 does not fit
  EXPECT_EQ(note_frequency(block, 0, 0), 0);

  write_song(block, {note(8, 11, 0, 65535), note(0, 0, 1, 48)}, 2);
  block.music_on() = 1;
  MusicRig rig(block);
  rig.run_to_tick(1);
  EXPECT_EQ(rig.pc().speaker_divisor(), 1'193'180 / 65535);
  EXPECT_EQ(rig.block().note_ticks(), 1365);
  EXPECT_EQ(rig.block().sound_ticks(), 65535);  // 1365 x 65535 / 10 does not fit
  rig.block().tick_count() = 65534;             // skip ahead to the end of that very long note
  rig.run_to_tick(2);
  // A frequency of 0 gets the lowest tone the divisor allows.
  EXPECT_EQ(rig.pc().speaker_divisor(), 1'193'180 / 19);
  EXPECT_EQ(rig.pc().speaker_gate(), 3);
}

// ---- golden speaker timelines ---------------------------------------------------------------

std::string speaker_lines(const std::string& trace) {
  std::istringstream in(trace);
  std::string line, result;
  while (std::getline(in, line)) {
    if (line.find("\"ev\":\"spk\"") != std::string::npos) result += line + "\n";
  }
  return result;
}

// Notes that meet every timing rule: consecutive articulation-0 notes, a rest, a staccato
// note, the top note, a note below one tick, articulation 10, and the loop back to the start.
ShowBlock timing_song_block() {
  ShowBlock block = song_block({note(4, 0, 0, 240), note(4, 4, 0, 240), raw_note(0, 0x05, 144),
                                note(4, 7, 2, 480), note(8, 11, 5, 192), note(3, 9, 0, 30),
                                note(3, 9, 10, 240), raw_note(7, 0xE0, 96)});
  block.opening_effect() = 0;
  return block;
}

TEST(MusicPlayer, SpeakerTimelineOfATestSong) {
  HeadlessOptions options;
  // Six seconds are about 109 ticks, enough for roughly three rounds of the 35-tick song.
  options.run_limit = 6 * second_cu;
  testing::expect_golden_text("music-timing-song.spk",
                              speaker_lines(testing::trace_of(timing_song_block(), options)));
}

TEST(MusicPlayer, SpeakerTimelineWithMusicControl) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    TraceWriter trace(out);
    // The writer is declared before the rig that forwards speaker changes to it, so it is
    // destroyed after the rig. The enclosing block ends both before the stream they write to is
    // closed.
    MusicRig rig(timing_song_block(), &trace);
    // Ticks must ascend, as run_to_tick cannot go back. The pause after tick 3 holds four ticks,
    // which moves the staccato note to ticks 18 to 28, so the M 2 after tick 20 cuts it while it
    // sounds.
    const struct {
      std::uint32_t tick;
      std::uint8_t mode;
    } steps[] = {{3, 0}, {7, 1}, {20, 2}, {31, 0}, {33, 2}, {50, 0}, {52, 2}, {60, 1}};
    for (const auto& step : steps) {
      rig.run_to_tick(step.tick);
      music_control(rig.show(), step.mode);
    }
    rig.run_to_tick(80);
  }
  // open_memstream guarantees the buffer pointer and size only after a flush or close, so the
  // stream is closed before they are read. The buffer then belongs to the caller, who copies it
  // and frees it.
  std::fclose(out);
  const std::string trace(data, size);
  std::free(data);
  testing::expect_golden_text("music-control.spk", speaker_lines(trace));
}

}  // namespace
}  // namespace marquee
