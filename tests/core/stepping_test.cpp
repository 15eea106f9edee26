// A run that the host steps is the run that goes straight through: the same trace, whichever
// way the host cuts it up, and control comes back where it was asked for.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "player/player.hpp"
#include "support/show_fixtures.hpp"

namespace marquee {
namespace {

constexpr Clock ms = second_cu / 1000;

// Every event of a run with its time, and at each wait a hash of the screen and the DAC: what
// the machine trace holds, without the kit's writer.
class EventLog : public MachineObserver {
 public:
  std::string text;

  void on_mode_set(Clock t, VideoMode mode) override { add("mode", t, static_cast<int>(mode)); }
  void on_wait_returned(Clock t, const Machine& pc) override {
    add("wait", t, hash(pc.frame_buffer(), hash(pc.dac(), pc.blanked())));
  }
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
    add("spk", t, gate << 16 | divisor);
  }
  void on_key_consumed(Clock t) override { add("key", t, 0); }
  void on_terminated(Clock t, std::uint8_t code) override { add("exit", t, code); }

 private:
  static std::uint64_t hash(std::span<const std::uint8_t> bytes, std::uint64_t h) {
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
  void add(const char* what, Clock t, std::uint64_t value) {
    text += std::string(what) + ' ' + std::to_string(t) + ' ' + std::to_string(value) + '\n';
  }
};

// The events of a run that `drive` steps through; keys given here are pressed before it starts.
std::string stepped_trace(const ShowBlock& block, const std::vector<Clock>& keys,
                          const std::function<void(Player&)>& drive) {
  Player player(block);
  for (Clock t : keys) player.press_key_at(t);
  EventLog log;
  player.set_observer(&log);
  drive(player);
  return log.text;
}

std::string straight_trace(const ShowBlock& block, const std::vector<Clock>& keys) {
  return stepped_trace(block, keys, [](Player& player) { player.run(); });
}

// Where an advance to t must hand back control: at the first wait after the first retrace at or
// after t begins. Waits come at least once a frame, except around a copy of the whole screen
// (64,000 bytes, 1.8 frames), so that is the most an advance can run past its retrace.
void expect_stopped_for(const Player& player, Clock t) {
  const Clock retrace = (t + frame_cu - 1) / frame_cu * frame_cu;
  EXPECT_GE(player.now(), retrace);
  EXPECT_LT(player.now(), retrace + 64000 * memory_access_cu + frame_cu / 8)
      << "too far past " << t;
}

// The glyph slide waits for ticks, the text waits in the middle of its commands, and the
// animated fade runs frames between its steps; the other show wipes column by column.
ShowBlock show_that_waits_in_its_text() {
  ShowBlock block = make_reference_block();
  testing::set_text(block, "AB[S w150]C[Tf2][S w3]DE [S w0]F[END]");
  block.opening_effect() = 3;   // the glyph slide to the left
  block.entrance_effect() = 9;  // fade in
  block.exit_effect() = 10;     // the animated fade out
  return block;
}

ShowBlock show_with_column_wipes() {
  ShowBlock block = make_reference_block();
  testing::set_text(block, "Columns [S w20]and more columns[END]");
  block.opening_effect() = 1;  // the text screen faded to black
  block.entrance_effect() = 8;
  block.exit_effect() = 3;
  return block;
}

struct SteppingCase {
  const char* name;
  std::function<void(Player&)> drive;
};

TEST(Stepping, EveryWayOfSteppingGivesTheStraightRunsTrace) {
  const std::vector<SteppingCase> cases = {
      {"frame by frame",
       [](Player& p) {
         while (!p.ended()) p.advance_frame();
       }},
      {"to times inside waits, then the rest",
       [](Player& p) {
         // 13 ms steps fall in every part of the frames: the slide's tick waits, the
         // retrace waits and the commands' delays.
         for (Clock t = 0; !p.ended(); t += 13 * ms) {
           p.advance_to(t);
           if (!p.ended()) expect_stopped_for(p, t);
         }
       }},
      {"in uneven jumps, again after the end",
       [](Player& p) {
         for (Clock t : {Clock{1}, 700 * ms, 701 * ms, 5 * second_cu, never_cu}) p.advance_to(t);
         ASSERT_TRUE(p.ended());
         p.advance_to(never_cu);
         p.advance_frame();
       }},
  };
  const Clock key = 6 * second_cu + 77 * ms;
  for (const ShowBlock& block : {show_that_waits_in_its_text(), show_with_column_wipes()}) {
    const std::string straight = straight_trace(block, {key});
    ASSERT_NE(straight.find("exit "), std::string::npos);
    for (const SteppingCase& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(stepped_trace(block, {key}, c.drive), straight);
    }
  }
}

// A key pressed by the host while the show waits is the key of a straight run at that moment.
TEST(Stepping, KeyPressedDuringADelayIsAKeyAtThatTime) {
  const ShowBlock block = show_that_waits_in_its_text();
  for (const Clock at : {Clock{1200} * ms, Clock{2500} * ms, Clock{4321} * ms}) {
    Clock pressed = 0;
    const std::string stepped = stepped_trace(block, {}, [&](Player& p) {
      p.advance_to(at);
      pressed = p.now();
      p.press_key();
      while (!p.ended()) p.advance_frame();
      EXPECT_EQ(p.ended()->why, RunEnded::Why::terminated);
    });
    EXPECT_EQ(stepped, straight_trace(block, {pressed})) << "key at " << pressed;
  }
}

TEST(Stepping, EndsByLimitAndByPowerOff) {
  const ShowBlock block = show_with_column_wipes();
  Player limited(block);
  limited.set_run_limit(2 * second_cu);
  while (!limited.ended()) limited.advance_frame();
  EXPECT_EQ(limited.ended()->why, RunEnded::Why::limit);
  EXPECT_EQ(limited.now(), 2 * second_cu);

  // Switched off while waiting: the run ends where it stands, and nothing more happens.
  const std::string trace = stepped_trace(block, {}, [](Player& p) {
    p.advance_to(3 * second_cu);
    const Clock off = p.now();
    p.power_off();
    p.advance_to(10 * second_cu);
    EXPECT_EQ(p.now(), off);
    ASSERT_TRUE(p.ended());
    EXPECT_EQ(p.ended()->why, RunEnded::Why::powered_off);
  });
  // Up to there, the run that went on to a key at 6 s.
  const std::string straight = straight_trace(block, {6 * second_cu});
  EXPECT_EQ(straight.compare(0, trace.size(), trace), 0);
  EXPECT_LT(trace.size(), straight.size());
}

// The frames of the waiting routines live on the machine's own stack, which a finished or
// dropped run leaves empty.
TEST(Stepping, RoutineFramesAreReleased) {
  Player player(show_that_waits_in_its_text());
  player.advance_to(1500 * ms);
  EXPECT_GT(player.show().services.coroutine_stack().in_use(), 0u);
  player.power_off();
  EXPECT_EQ(player.show().services.coroutine_stack().in_use(), 0u);
}

}  // namespace
}  // namespace marquee
