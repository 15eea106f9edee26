// Going back in a live run replays it from power-on with the keys pressed before that point:
// the run that goes on from there is the straight run with those keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/session/display_history.hpp"
#include "kit/session/live_run.hpp"
#include "kit/session/live_session.hpp"
#include "kit/trace_writer.hpp"
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"
#include "support/golden.hpp"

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

// The session carries out the pause rule on its run: a keystroke while playing goes into the
// keyboard buffer (and into the keys a replay keeps), Pause and the key that ends it do not, a
// step moves the run one frame on and holds it there.
TEST(LiveSession, CarriesOutThePauseRuleOnItsRun) {
  using enum ControlInput;
  using enum PlayState;
  LiveSession session;
  session.power_on(nullptr);
  session.go_to(frame_at_seconds(5));
  struct {
    ControlInput input;
    PlayState after;
    std::size_t keys_pressed;
    bool stepped;
  } const steps[] = {
      {pause_key, paused, 0, false},         {pause_key, paused, 0, false},
      {keystroke, playing, 0, false},        {keystroke, playing, 1, false},
      {print_screen_key, playing, 1, false}, {step_button, paused, 1, true},
      {step_button, paused, 1, true},        {play_pause_button, playing, 1, false},
      {play_pause_button, paused, 1, false},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Clock before = session.player().now();
    session.control(steps[i].input);
    EXPECT_EQ(session.state(), steps[i].after) << "step " << i;
    EXPECT_EQ(session.run().pressed_keys().size(), steps[i].keys_pressed) << "step " << i;
    EXPECT_EQ(session.player().now() > before, steps[i].stepped) << "step " << i;
  }
  EXPECT_EQ(session.player().machine().keys_waiting(), 0u) << "the stepped show read its key";
}

TEST(LiveSession, LoadsShowFilesAndKeepsTheShowBeforeWhenOneIsNone) {
  LiveSession session;
  EXPECT_EQ(session.kind(), "built-in show");
  const ShowBlock builtin = make_builtin_show();
  const std::vector<std::uint8_t> block(builtin.image().begin() + ShowBlock::first_field,
                                        builtin.image().end());
  session.load(block, "show.blk");
  EXPECT_EQ(session.kind(), "block");
  const std::vector<std::uint8_t> junk(100, 0x55);
  EXPECT_THROW(session.load(junk, "junk.blk"), ShowFileError);
  EXPECT_EQ(session.kind(), "block");
  EXPECT_THROW(session.load_file("/nonexistent/show.blk"), ShowFileError);
  session.load_builtin();
  EXPECT_EQ(session.kind(), "built-in show");
}

// The presented display of a host whose sound runs ahead: the latest kept display at or before
// the frame heard, from the last 16 retraces only.
TEST(DisplayHistory, PresentsTheLatestKeptDisplayAtOrBeforeAFrame) {
  Player player(make_builtin_show());
  DisplayHistory history;
  std::uint64_t frame = 0;
  EXPECT_EQ(history.latest_at(0, frame), nullptr) << "nothing kept yet";
  for (std::uint64_t k = 20; k <= 40; ++k) history.keep(k, player.machine());
  struct {
    std::uint64_t asked;
    std::uint64_t shown;  // DisplayHistory::no_frame: none
  } const cases[] = {
      {40, 40},
      {1000, 40},
      {39, 39},
      {25, 25},
      {24, DisplayHistory::no_frame},
      {0, DisplayHistory::no_frame},
  };
  for (const auto& c : cases) {
    frame = DisplayHistory::no_frame;
    const IndexedImage* image = history.latest_at(c.asked, frame);
    EXPECT_EQ(image != nullptr, c.shown != DisplayHistory::no_frame) << c.asked;
    EXPECT_EQ(frame, c.shown) << c.asked;
    if (image) {
      EXPECT_EQ(image->width, 720) << "the power-on text screen";
    }
  }
  history.keep(41, player.machine());  // in the place of 25
  EXPECT_EQ(history.latest_at(25, frame), nullptr);
  history.clear();
  EXPECT_EQ(history.latest_at(1000, frame), nullptr);
}

// Shown while paused, while the handle is dragged and for a while after the last movement; the
// timeline ends at the limit, else half a minute or more past the furthest point shown, on a
// whole minute, and stays put while dragged.
TEST(ControlsState, ShownWhenTheyAreWantedAndTheTimelineSpansTheRun) {
  ControlsState controls;
  constexpr std::int64_t t0 = 7'000'000'000;
  EXPECT_FALSE(controls.shown(t0, PlayState::playing));
  EXPECT_TRUE(controls.shown(t0, PlayState::paused));
  controls.keep(t0);
  EXPECT_TRUE(controls.shown(t0 + ControlsState::linger_ns - 1, PlayState::playing));
  EXPECT_FALSE(controls.shown(t0 + ControlsState::linger_ns, PlayState::playing));
  controls.set_dragging(true);
  EXPECT_TRUE(controls.shown(t0 + 10 * ControlsState::linger_ns, PlayState::playing));
  controls.set_dragging(false);

  struct {
    double shown_s;
    Clock limit;
    double span_s;
  } const spans[] = {
      {0, never_cu, 60},   {29.9, never_cu, 60},
      {30, never_cu, 120}, {10, never_cu, 120},  // the furthest point counts, not the one shown now
      {95, never_cu, 180}, {95, 20 * second_cu, 20},
  };
  for (const auto& c : spans) {
    const Clock shown = static_cast<Clock>(c.shown_s * static_cast<double>(second_cu));
    EXPECT_EQ(controls.update_span(shown, c.limit), static_cast<Clock>(c.span_s) * second_cu)
        << c.shown_s << " s";
  }
  controls.set_dragging(true);
  EXPECT_EQ(controls.update_span(500 * second_cu, never_cu), 20 * second_cu) << "dragged";
}

}  // namespace
}  // namespace marquee
