// Follows a whole run as the window does: the display tracker's changed tiles into a presenter,
// and at every 10th retrace what the window shows against the whole picture scaled afresh.
#pragma once

#include <cstdint>
#include <functional>

#include "kit/display_image.hpp"
#include "machine/machine.hpp"
#include "window/display_tracker.hpp"
#include "window/presenter.hpp"

namespace marquee::testing {

// The display converted whole, the way the frames are: through RGB.
XrgbImage full_conversion(const DisplayView& view);

class WindowFollower : public MachineObserver {
 public:
  // What the window shows once presented; by default what the presenter reads back.
  using Grab = std::function<RgbImage(Presenter&)>;
  explicit WindowFollower(Presenter* presenter, Grab grab = {})
      : presenter_(presenter), grab_(std::move(grab)) {}
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override;

  int frames_differing = 0, windows_differing = 0, windows_compared = 0;
  std::uint64_t first_differing = 0, first_window_differing = 0;
  int frames_changed = 0, graphics_frames = 0;
  std::size_t tiles_changed = 0;

 private:
  Presenter* presenter_;
  Grab grab_;
  DisplayTracker tracker_;
};

// Plays the built-in show with its band bouncing, from the DOS screen through the opening, the
// wipe, the colour cycles and the band to the closing fade that a key starts, into `presenter`
// as the window does; expects the tracker's image to be the full conversion at every retrace
// and what the window shows (`grab`) the whole picture scaled afresh at every 10th.
void expect_window_follows_whole_show(Presenter& presenter, WindowFollower::Grab grab = {});

}  // namespace marquee::testing
