// A whole run of an arbitrary show, from power-on through the exit effect: the key comes after
// a few hundred frames at most, so the frame loop, the exit sequence and the tune all run.
//
// Besides the sanitizers' checks, every run must end, and end the right way: terminated with
// the machine put back, or stopped by the time limit that guards against shows that ask for
// long waits. Host time is bounded too: a run of at most run_limit virtual seconds that takes
// longer than host_time_limit on the host means a loop that the show did not ask for.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.hpp"
#include "player/player.hpp"
#include "showfiles/builtin_show.hpp"

namespace {

using namespace marquee;

constexpr Clock run_limit = 12 * second_cu;
constexpr auto host_time_limit = std::chrono::seconds(5);

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_run: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::BaseShows bases = [] {
    fuzz::BaseShows shows;
    shows.builtin_show = make_builtin_show();
    return shows;
  }();
  static fuzz::RunInput input;
  fuzz::decode_run_input(std::span(data, size), bases, input);

  Player player(input.block);
  player.press_key_at(input.key_time);
  player.set_run_limit(run_limit);
  const Machine& pc = player.machine();

  const auto started = std::chrono::steady_clock::now();
  const RunEnded ended = player.run();  // anything but RunEnded escaping is a failure too
  if (std::chrono::steady_clock::now() - started > host_time_limit) {
    fail("the run took longer on the host than its virtual time allows");
  }

  if (ended.why == RunEnded::Why::terminated) {
    if (ended.exit_code != 0) fail("the run terminated with an exit code other than 0");
    if (pc.video_mode() != VideoMode::text) fail("the run ended outside text mode");
    if (pc.speaker_gate() != 0) fail("the run ended with the speaker on");
    if (pc.dos_get_vector(0x1C) != bios_tick_handler_address) {
      fail("the run ended with the tick handler still hooked");
    }
    if (pc.keys_waiting() != 0) fail("the key that ended the run is still waiting");
  } else if (pc.now() < run_limit) {
    fail("the run was powered off before its time limit");
  }
  return 0;
}
