/*
 * Checks whole runs of the player: the trace of events, which effect routine a number selects, and
 * the state left behind once a key has ended the show. The run tests prepare a show block,
 * schedule key presses before starting, and then inspect the trace, the machine or the returned
 * result. The global operator new and delete defined here serve the whole test program, so
 * counting must be switched on and off around the frames it should cover.
 */
#include <gtest/gtest.h>

#include "support/golden.hpp"
#include "support/show_fixtures.hpp"

namespace marquee {
namespace {

TEST(RunSequence, BuiltinShowTraceWithKeyAtThreeSeconds) {
  testing::expect_golden_text(
      "builtin-show-key-3s.trace",
      testing::trace_of(testing::demo_show_block(), testing::key_at_seconds(3)));
}

}  // namespace
}  // namespace marquee

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <vector>

#include "kit/trace_writer.hpp"
#include "player/player.hpp"
#include "player/run_sequence.hpp"

// Counts heap allocations while `counting` is set, for the test that the frame loop allocates
// nothing.
namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting) ++allocations;
  // malloc(0) may return null, which would look like exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace marquee {
namespace {

std::vector<std::string> event_kinds(const std::string& trace) {
  std::vector<std::string> kinds;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // The kind starts at character 7 and ends before the next quote: with that quote at 11, 11 - 7
    // gives the four letters of mode. substr throws on a line shorter than seven characters.
    kinds.push_back(line.substr(7, line.find('"', 7) - 7));
  }
  return kinds;
}

TEST(RunSequence, KeyTypedAheadEndsTheShowAfterExactlyOneFrame) {
  ShowBlock block = make_reference_block();
  block.exit_effect() = 0;
  HeadlessOptions options;
  options.key_times = {0};
  options.run_limit = never_cu;
  const auto kinds = event_kinds(testing::trace_of(block, options));
  // One frame waits twice: at the start of the colour cycling and before the band copy.
  const std::vector<std::string> expected = {"mode", "wait", "wait", "key", "mode", "exit"};
  EXPECT_EQ(kinds, expected);
}

TEST(RunSequence, EffectNumbersBeyondTheTablesSelectEffectZero) {
  EXPECT_EQ(opening_effect_routine(4), opening_effect_routine(0));
  EXPECT_EQ(opening_effect_routine(255), opening_effect_routine(0));
  EXPECT_EQ(wipe_effect_routine(11), wipe_effect_routine(0));
  // 10 still has a routine different from that of 0, while 11 is the first number to fall back.
  EXPECT_NE(wipe_effect_routine(10), wipe_effect_routine(0));
}

TEST(RunSequence, EveryRunEndsWithExitCodeZeroAndTheMachineRestored) {
  Player player(testing::demo_show_block());
  player.press_key_at(2 * second_cu);
  const RunEnded ended = player.run();
  EXPECT_EQ(ended.why, RunEnded::Why::terminated);
  EXPECT_EQ(ended.exit_code, 0);
  EXPECT_EQ(player.machine().video_mode(), VideoMode::text);
  EXPECT_EQ(player.machine().speaker_gate(), 0);
  EXPECT_EQ(player.machine().dos_get_vector(0x1C), bios_tick_handler_address);
}

TEST(RunSequence, ExactlyOneKeyIsConsumed) {
  Player player(make_reference_block());
  for (int i = 0; i < 3; ++i) player.press_key_at(second_cu / 10);  // typed at once
  player.run();
  EXPECT_EQ(player.machine().keys_waiting(), 2u);
}

// Turns allocation counting on for the frames of the show and off when the key is read.
class CountFramesOnly : public MachineObserver {
 public:
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine&) override {
    // Starting at retrace 30 leaves earlier allocations, such as those of start-up, out of the
    // count.
    if (k == 30) counting = true;
  }
  void on_key_consumed(Clock) override { counting = false; }
};

TEST(RunSequence, FrameLoopAllocatesNothing) {
  Player player(testing::demo_show_block());
  CountFramesOnly observer;
  player.set_observer(&observer);
  player.press_key_at(8 * second_cu);
  allocations = 0;
  player.run();
  // Clears the flag even if no key was read, so later tests are not counted.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace marquee
