/*
 * Applies a run's setup to a player, start screen first, then keys, limit and observer, and leaves
 * starting it to the caller.
 */
#include "kit/run_setup.hpp"

namespace marquee {

void prepare_run(Player& player, const RunSetup& setup, MachineObserver* observer,
                 std::span<const Clock> more_keys) {
  if (setup.text_screen) player.load_text_screen(*setup.text_screen);
  for (const Clock t : setup.key_times) player.press_key_at(t);
  for (const Clock t : more_keys) player.press_key_at(t);
  player.set_run_limit(setup.run_limit);
  player.set_observer(observer);
}

}  // namespace marquee
