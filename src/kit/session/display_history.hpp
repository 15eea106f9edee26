// The presented display of a host whose sound runs ahead of its picture (by its audio queue's
// lead): the displays of the last few retraces are kept, and the host presents the latest one
// at or before the moment being heard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kit/display_image.hpp"
#include "machine/machine.hpp"

namespace marquee {

class DisplayHistory {
 public:
  static constexpr std::size_t kept_displays = 16;  // more frames than any audio lead
  static constexpr std::uint64_t no_frame = ~std::uint64_t{0};

  // Nothing kept (a run started over).
  void clear();
  // The display of retrace k as the machine shows it now.
  void keep(std::uint64_t k, const Machine& pc);
  // The latest display kept at or before frame k, and its frame in `frame`; nullptr when none is.
  const IndexedImage* latest_at(std::uint64_t k, std::uint64_t& frame) const;

 private:
  struct Kept {
    std::uint64_t frame = no_frame;
    IndexedImage image;
  };
  std::array<Kept, kept_displays> kept_;
};

}  // namespace marquee
