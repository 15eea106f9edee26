// The smallest complete host of the core: it plays a show for a few virtual seconds, presses a
// key, and prints what the monitor showed at each second until the show has ended. A real host
// puts the picture in a window and the speaker's changes through a synthesiser instead.
#include <cinttypes>
#include <cstdio>

#include "kit/display_image.hpp"
#include "kit/trace_writer.hpp"  // fnv1a64, the hash the trace uses
#include "player/player.hpp"

namespace {

// The monitor: the display as each retrace begins.
class Monitor : public marquee::MachineObserver {
 public:
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const marquee::Machine& pc) override {
    frame = k;
    marquee::render_display(pc.display(), picture);
  }
  std::uint64_t frame = 0;
  marquee::RgbImage picture;
};

}  // namespace

int main() {
  using namespace marquee;
  Player player(make_reference_block());
  Monitor monitor;
  player.set_observer(&monitor);
  for (Clock second = 1; !player.ended(); ++second) {
    // Back at the first wait after the retrace of that second begins.
    player.advance_to(second * second_cu);
    if (second == 4) player.press_key();  // the show runs its exit effect, then ends
    std::printf("%2" PRIu64 " s: frame %6" PRIu64 ", %dx%d, picture %016" PRIx64 "\n", second,
                monitor.frame, monitor.picture.width, monitor.picture.height,
                fnv1a64(monitor.picture.rgb));
  }
  const RunEnded& ended = *player.ended();
  std::printf("the show ended with exit code %d at %.3f s\n",
              ended.why == RunEnded::Why::terminated ? ended.exit_code : -1,
              static_cast<double>(player.now()) / static_cast<double>(second_cu));
  return ended.why == RunEnded::Why::terminated ? 0 : 1;
}
