// How fast the frame loop runs headless, without any output.
#include <benchmark/benchmark.h>

#include "media/builtin_show.hpp"
#include "player/player.hpp"
#include "player/run_sequence.hpp"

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

}  // namespace

BENCHMARK_MAIN();
