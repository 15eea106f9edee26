// How fast the frame loop runs headless, without any output; how long a seek back in the
// window takes.
#include <benchmark/benchmark.h>

#include "kit/session/live_run.hpp"
#include "player/player.hpp"
#include "player/run_sequence.hpp"
#include "showfiles/builtin_show.hpp"

namespace {

void BM_frames_of_builtin_show(benchmark::State& state) {
  marquee::Player player(marquee::make_builtin_show());
  marquee::Show& show = player.show();
  // Through the opening and entrance effects once, then frames only.
  marquee::run_to_end(marquee::start_show(show));
  for (auto _ : state) marquee::run_to_end(marquee::run_frame(show));
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_frames_of_builtin_show);

// The same frames as a host steps them: one advance to the next retrace each.
void BM_stepped_frames_of_builtin_show(benchmark::State& state) {
  marquee::Player player(marquee::make_builtin_show());
  for (auto _ : state) player.advance_frame();
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_stepped_frames_of_builtin_show);

// A seek back to 10 minutes into the built-in show, as the window makes it: the run from
// power-on with its keys, flat out, heard by an observer of every retrace (the window's, which
// shows only the one it goes to). The target is at most 300 ms.
void BM_seek_back_to_ten_minutes(benchmark::State& state) {
  struct EveryRetrace : marquee::MachineObserver {
    bool wants_retrace_starts() const override { return true; }
  } window;
  marquee::LiveRun run(marquee::make_builtin_show(), {}, &window);
  const std::uint64_t ten_minutes = marquee::frame_index(600 * marquee::second_cu);
  run.go_to(ten_minutes + 70);
  for (auto _ : state) run.go_to(ten_minutes);  // each one behind where the run stands
  if (run.replays() != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("a seek did not replay");
}
BENCHMARK(BM_seek_back_to_ten_minutes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
