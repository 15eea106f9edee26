// The demo show: its committed block is what its folder builds, and it is what plays when no
// show is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "authoring/show_folder.hpp"
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {
namespace {

TEST(DemoShow, FolderBuildsTheCommittedBlockByteForByte) {
  const std::filesystem::path dir = MARQUEE_DEMO_DIR;
  const LoadedShow committed = load_show_file(dir / "demo.blk");
  const ShowBlock built = build_show_folder(dir).block;
  EXPECT_TRUE(std::ranges::equal(built.image().subspan(ShowBlock::first_field),
                                 committed.block.image().subspan(ShowBlock::first_field)))
      << "rebuild it: marquee build assets/demo -o assets/demo/demo.blk --force";
}

TEST(DemoShow, IsTheBuiltinShow) {
  const LoadedShow committed = load_show_file(std::filesystem::path(MARQUEE_DEMO_DIR) / "demo.blk");
  EXPECT_TRUE(std::ranges::equal(make_builtin_show().image(), committed.block.image()));
}

}  // namespace
}  // namespace marquee

#include <map>

#include "kit/display_image.hpp"
#include "kit/headless_run.hpp"
#include "support/golden_image.hpp"

namespace marquee {
namespace {

// Keeps the display of chosen retraces.
class FrameGrabber : public MachineObserver {
 public:
  explicit FrameGrabber(std::vector<std::uint64_t> frames) {
    for (std::uint64_t k : frames) images[k];
  }
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (auto it = images.find(k); it != images.end()) render_display(pc.display(), it->second);
  }
  std::map<std::uint64_t, RgbImage> images;
};

TEST(DemoShow, GoldenFrames) {
  // The DOS screen sliding away, the wipe, and the show at three moments of its text.
  FrameGrabber grabber({20, 120, 700, 1750, 3150});
  HeadlessOptions options;
  options.run_limit = 46 * second_cu;
  run_headless(make_builtin_show(), options, &grabber);
  for (const auto& [k, image] : grabber.images) {
    testing::expect_golden_image("demo-frame-" + std::to_string(k), image);
  }
}

}  // namespace
}  // namespace marquee
