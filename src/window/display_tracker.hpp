// Follows what the emulated monitor shows from retrace to retrace. The display state is compared
// with the last one seen (a few kilobytes of memcmp); only when it differs is it rendered, and
// the rendering is compared with the previous one to find the part of the picture that changed,
// so a window uploads and presents only that.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/machine.hpp"
#include "media/display_image.hpp"
#include "window/scaling.hpp"

namespace marquee {

class DisplayTracker {
 public:
  // The part of image() that differs from what the previous call left there: empty when the
  // picture did not change, all of it on the first call and when the resolution changes.
  PixelRect update(const DisplayView& view);
  const RgbImage& image() const { return image_; }

 private:
  bool matches_snapshot(const DisplayView& view) const;
  void take_snapshot(const DisplayView& view);

  bool seen_ = false;
  VideoMode mode_ = VideoMode::text;
  bool blanked_ = false;
  std::array<std::uint8_t, 768> dac_{};
  std::array<std::uint8_t, 16> attribute_map_{};
  // Mode 13h: the frame buffer. Text mode: the characters, the attributes and the glyphs.
  std::vector<std::uint8_t> screen_;
  RgbImage image_, previous_;
};

}  // namespace marquee
