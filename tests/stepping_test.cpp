// A run that the host steps is the run that goes straight through: the same trace, whichever
// way the host cuts it up, and control comes back where it was asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "media/builtin_show.hpp"
#include "kit/trace_writer.hpp"
#include "player/player.hpp"
#include "support/golden.hpp"
#include "support/show_fixtures.hpp"

namespace marquee {
namespace {

constexpr Clock ms = second_cu / 1000;

// The trace of a run that `drive` steps through; keys given here are pressed before it starts.
std::string stepped_trace(const ShowBlock& block, const std::vector<Clock>& keys,
                          const std::function<void(Player&)>& drive) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    Player player(block);
    for (Clock t : keys) player.machine().press_key_at(t);
    TraceWriter trace(out);
    player.machine().set_observer(&trace);
    drive(player);
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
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

// The demo show opens with the glyph slide (tick waits) and ends with the animated fade; the
// text of the second show waits in the middle of its commands.
ShowBlock show_that_waits_in_its_text() {
  ShowBlock block = make_reference_block();
  testing::set_text(block, "AB[S w150]C[Tf2][S w3]DE [S w0]F[END]");
  block.opening_effect() = 3;  // the glyph slide to the left
  block.entrance_effect() = 9;  // fade in
  block.exit_effect() = 10;     // the animated fade out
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
  for (const ShowBlock& block : {make_builtin_show(), show_that_waits_in_its_text()}) {
    const std::string straight = straight_trace(block, {key});
    ASSERT_NE(straight.find("\"ev\":\"exit\""), std::string::npos);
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
  const ShowBlock block = make_builtin_show();
  Player limited(block);
  limited.machine().set_run_limit(2 * second_cu);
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
  EXPECT_GT(player.machine().coroutine_stack().in_use(), 0u);
  player.power_off();
  EXPECT_EQ(player.machine().coroutine_stack().in_use(), 0u);
}

}  // namespace
}  // namespace marquee
