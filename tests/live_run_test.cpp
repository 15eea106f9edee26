// Going back in a live run replays it from power-on with the keys pressed before that point:
// the run that goes on from there is the straight run with those keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/trace_writer.hpp"
#include "showfiles/builtin_show.hpp"
#include "support/golden.hpp"
#include "window/live_run.hpp"

namespace marquee {
namespace {

// The trace of the latest power-on of a run: each replay starts it afresh.
class LatestTrace : public MachineObserver {
 public:
  LatestTrace() { start_over(); }
  ~LatestTrace() override { close(); }

  void start_over() {
    close();
    out_ = open_memstream(&data_, &size_);
    writer_ = std::make_unique<TraceWriter>(out_);
  }
  std::string text() {
    writer_->flush();
    return std::string(data_, size_);
  }

  void on_mode_set(Clock t, VideoMode mode) override { writer_->on_mode_set(t, mode); }
  void on_wait_returned(Clock t, const Machine& pc) override { writer_->on_wait_returned(t, pc); }
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
    writer_->on_speaker_changed(t, gate, divisor);
  }
  void on_key_consumed(Clock t) override { writer_->on_key_consumed(t); }
  void on_terminated(Clock t, std::uint8_t code) override { writer_->on_terminated(t, code); }

 private:
  void close() {
    writer_.reset();
    if (out_) std::fclose(out_);
    std::free(data_);
    out_ = nullptr;
    data_ = nullptr;
  }
  std::FILE* out_ = nullptr;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<TraceWriter> writer_;
};

std::uint64_t frame_at_seconds(double s) {
  return frame_index(static_cast<Clock>(s * static_cast<double>(second_cu)));
}

TEST(LiveRun, GoingBackReplaysWithTheKeysPressedBeforeThatPoint) {
  const ShowBlock block = make_builtin_show();
  const Clock given_key = 45 * second_cu;  // --key-at: part of every replay
  LatestTrace trace;
  LiveRun run(block, {std::nullopt, {given_key}, never_cu}, &trace, [&] { trace.start_over(); });

  // Forward: on from where the run stands, no replay.
  run.go_to(frame_at_seconds(12));
  EXPECT_EQ(run.replays(), 0u);
  EXPECT_GE(run.player().now(), retrace_start_cu(frame_at_seconds(12)));
  // A key at 30 s, then back to 20 s: the key has not happened there.
  run.go_to(frame_at_seconds(30));
  ASSERT_TRUE(run.press_key());
  run.player().advance_frame();
  run.go_to(frame_at_seconds(20));
  EXPECT_EQ(run.replays(), 1u);
  EXPECT_TRUE(run.pressed_keys().empty());
  Player fresh(block);
  fresh.advance_to(retrace_start_cu(frame_at_seconds(20)));
  EXPECT_EQ(run.player().now(), fresh.now()) << "the replay stands where a straight run would";

  // A key at 25 s, then back to inside the exit sequence it started: the key stays.
  run.go_to(frame_at_seconds(25));
  const Clock key = run.player().now();
  ASSERT_TRUE(run.press_key());
  run.go_to(frame_at_seconds(25.5));
  run.go_to(frame_at_seconds(25.3));
  EXPECT_EQ(run.replays(), 2u);
  ASSERT_EQ(run.pressed_keys().size(), 1u);
  run.player().run();
  EXPECT_EQ(run.player().ended()->why, RunEnded::Why::terminated);
  EXPECT_EQ(trace.text(), testing::trace_of(block, {{key, given_key}, never_cu}));
}

TEST(LiveRun, TheKeyboardBufferHoldsFifteenKeys) {
  LiveRun run(make_builtin_show(), {}, nullptr);
  run.go_to(1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(run.press_key(), i < 15) << i;
  EXPECT_EQ(run.pressed_keys().size(), 15u);
}

}  // namespace
}  // namespace marquee
