/*
 * Runs the show without a screen while an observer renders its retraces into one image, each
 * picture replacing the one before. Whatever image is left when the run stops is then shrunk to
 * the thumbnail size. The shrinking weights each source pixel by how much of it falls inside the
 * target pixel.
 */
#include "archive/thumbnail.hpp"

#include <algorithm>
#include <cmath>

#include "kit/headless_run.hpp"

namespace marquee {
namespace {

// Keeps the display of the latest retrace in graphics mode, up to the moment asked for.
class MomentCatcher : public MachineObserver {
 public:
  explicit MomentCatcher(std::uint64_t last_frame) : last_frame_(last_frame) {}
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (k > last_frame_) return;
    const DisplayView view = pc.display();
    // Before the last frame, a text screen is drawn only while no image exists, so it cannot
    // replace a graphics picture; the last frame is drawn in either mode.
    if (k != last_frame_ && view.mode != VideoMode::graphics && !image_.rgb.empty()) return;
    render_display(view, image_);
  }
  const RgbImage& image() const { return image_; }

 private:
  std::uint64_t last_frame_;
  RgbImage image_;
};

}  // namespace

RgbImage show_thumbnail(const ShowBlock& block, int width, Clock at) {
  const std::uint64_t frame = frame_index(at);
  MomentCatcher catcher(frame);
  // The limit is one retrace past `frame`, so that the start of `frame` itself falls within the
  // run.
  run_headless(block, {.key_times = {}, .run_limit = retrace_start_cu(frame + 1)}, &catcher);
  // Three quarters of the width, rounded to nearest: 10 gives 32 / 4 = 8.
  return scale_by_area(catcher.image(), width, std::max(1, (width * 3 + 2) / 4));
}

RgbImage scale_by_area(const RgbImage& image, int width, int height) {
  RgbImage out;
  out.width = width;
  out.height = height;
  out.rgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  // An empty source gives a black picture of the requested size.
  if (image.width <= 0 || image.height <= 0) return out;
  const double sx = static_cast<double>(image.width) / width;
  const double sy = static_cast<double>(image.height) / height;
  for (int y = 0; y < height; ++y) {
    const double top = y * sy, bottom = top + sy;
    for (int x = 0; x < width; ++x) {
      const double left = x * sx, right = left + sx;
      double sum[3] = {0, 0, 0}, area = 0;
      for (int v = static_cast<int>(top); v < std::min<double>(bottom, image.height); ++v) {
        const double h = std::min<double>(bottom, v + 1) - std::max<double>(top, v);
        for (int u = static_cast<int>(left); u < std::min<double>(right, image.width); ++u) {
          // Shrinking 640 columns to 256 makes sx 2.5: target column 1 spans 2.5 to 5, taking half
          // of column 2 and all of 3 and 4.
          const double w = (std::min<double>(right, u + 1) - std::max<double>(left, u)) * h;
          const std::uint8_t* p = &image.rgb[(static_cast<std::size_t>(v) * image.width + u) * 3];
          for (int c = 0; c < 3; ++c) sum[c] += w * p[c];
          area += w;
        }
      }
      std::uint8_t* q = &out.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::lround(sum[c] / area));
    }
  }
  return out;
}

}  // namespace marquee
