#include "support/window_follower.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "app/run_options.hpp"
#include "kit/headless_run.hpp"
#include "showfiles/builtin_show.hpp"
#include "window/scaling.hpp"

namespace marquee::testing {

XrgbImage full_conversion(const DisplayView& view) {
  RgbImage rgb;
  render_display(view, rgb);
  XrgbImage out{rgb.width, rgb.height, {}};
  for (std::size_t i = 0; i < rgb.rgb.size(); i += 3) {
    out.pixels.push_back(xrgb(rgb.rgb[i], rgb.rgb[i + 1], rgb.rgb[i + 2]));
  }
  return out;
}

void WindowFollower::on_retrace_start(std::uint64_t k, const Machine& pc) {
  const DirtyRegion& dirty = tracker_.update(pc.display());
  const XrgbImage expected = full_conversion(pc.display());
  if (tracker_.image().pixels != expected.pixels) {
    ++frames_differing;
    if (first_differing == 0) first_differing = k;
  }
  frames_changed += dirty.empty() ? 0 : 1;
  tiles_changed += dirty.rects.size();
  graphics_frames += pc.video_mode() == VideoMode::graphics ? 1 : 0;
  if (!presenter_) return;
  if (!dirty.empty()) presenter_->update(tracker_.image(), dirty.changed);
  if (k % 10 != 0) {
    presenter_->present(false, nullptr);
    return;
  }
  RgbImage shown;
  if (grab_) {
    presenter_->present(false, nullptr);
    shown = grab_(*presenter_);
  } else {
    presenter_->present(true, &shown);
  }
  SoftwareScaler scaler;
  scaler.configure(expected.width, expected.height, fit_four_thirds(shown.width, shown.height));
  std::vector<std::uint32_t> window(static_cast<std::size_t>(shown.width) * shown.height, 0);
  scaler.scale(expected.pixels, scaler.target(), window.data(), shown.width);
  for (std::size_t i = 0; i < window.size(); ++i) {
    if (xrgb(shown.rgb[3 * i], shown.rgb[3 * i + 1], shown.rgb[3 * i + 2]) != window[i]) {
      ++windows_differing;
      if (first_window_differing == 0) first_window_differing = k;
      break;
    }
  }
  ++windows_compared;
}

void expect_window_follows_whole_show(Presenter& presenter, WindowFollower::Grab grab) {
  ShowBlock block = make_builtin_show();
  apply_field_override(block, "bounce_mode=0");
  HeadlessOptions options;
  options.key_times = {20 * second_cu};
  options.run_limit = never_cu;
  WindowFollower follower(&presenter, std::move(grab));
  const RunEnded ended = run_headless(block, options, &follower);
  EXPECT_EQ(ended.why, RunEnded::Why::terminated);
  EXPECT_EQ(follower.frames_differing, 0) << "first at retrace " << follower.first_differing;
  EXPECT_EQ(follower.windows_differing, 0)
      << "first at retrace " << follower.first_window_differing;
  EXPECT_GT(follower.windows_compared, 100);
  // The run went through the picture, and most of its frames changed only a part of it.
  EXPECT_GT(follower.graphics_frames, 1000);
  EXPECT_GT(follower.frames_changed, follower.graphics_frames / 2);
}

}  // namespace marquee::testing
