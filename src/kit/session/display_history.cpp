/*
 * Keeps recent display images in a ring, where frame k overwrites the slot at k modulo the ring's
 * size.
 */
#include "kit/session/display_history.hpp"

namespace marquee {

void DisplayHistory::clear() {
  for (Kept& kept : kept_) kept.frame = no_frame;
}

void DisplayHistory::keep(std::uint64_t k, const Machine& pc) {
  Kept& kept = kept_[k % kept_displays];
  kept.frame = k;
  capture_display(pc.display(), kept.image);
}

// Searches every slot for the newest frame not after k; the returned image changes once its slot
// is reused.
const IndexedImage* DisplayHistory::latest_at(std::uint64_t k, std::uint64_t& frame) const {
  const Kept* best = nullptr;
  for (const Kept& kept : kept_) {
    if (kept.frame != no_frame && kept.frame <= k && (!best || kept.frame > best->frame)) {
      best = &kept;
    }
  }
  if (!best) return nullptr;
  frame = best->frame;
  return &best->image;
}

}  // namespace marquee
