// The libretro core's own cost, without a front end's: one retro_run of the built-in show (the
// frame, the picture as XRGB8888 when it changed, the frame's sound), and loading a save state
// made 10 minutes into it, which replays the run from power-on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "libretro/show_core.hpp"

namespace {

// A front end that takes everything and keeps nothing.
void take_picture(const void*, unsigned, unsigned, std::size_t) {}
std::size_t take_sound(const std::int16_t*, std::size_t frames) {
  return frames;
}
const marquee::FrontEnd front_end{nullptr, &take_picture, &take_sound, nullptr, nullptr, nullptr};

// The target is at most 1 ms a frame, a fourteenth of the frame's time.
void BM_libretro_frames_of_builtin_show(benchmark::State& state) {
  marquee::ShowCore core(front_end);
  core.load(nullptr);
  core.run();
  for (auto _ : state) core.run();
  state.counters["frames_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_libretro_frames_of_builtin_show);

// The target is at most 500 ms: rewind and run-ahead pay it on every load.
void BM_libretro_load_state_at_ten_minutes(benchmark::State& state) {
  marquee::ShowCore core(front_end);
  core.load(nullptr);
  for (int frame = 0; frame < 70 * 600; ++frame) core.run();
  std::vector<std::uint8_t> saved(marquee::ShowCore::state_size);
  core.save_state(saved);
  for (auto _ : state) {
    if (!core.load_state(saved)) state.SkipWithError("the state did not load");
  }
}
BENCHMARK(BM_libretro_load_state_at_ten_minutes)->Unit(benchmark::kMillisecond);

}  // namespace
