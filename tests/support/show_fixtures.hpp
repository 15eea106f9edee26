// Small edits of a show block that many tests make.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "show/show_block.hpp"

namespace marquee::testing {

// The demo show (assets/demo/demo.blk, the built-in show of the commands), read as the block it
// is, without the show-file loader.
inline ShowBlock demo_show_block() {
  const std::string path = std::string(MARQUEE_DEMO_DIR) + "/demo.blk";
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() != ShowBlock::block_size) throw std::runtime_error(path + ": not a show block");
  ShowBlock block;
  std::memcpy(block.image().data() + ShowBlock::first_field, bytes.data(), bytes.size());
  return block;
}

// The text field holds `text` (cut at the field's end) and zeros after it.
inline void set_text(ShowBlock& block, std::string_view text) {
  std::ranges::fill(block.text(), 0);
  std::memcpy(block.text().data(), text.data(), std::min(text.size(), block.text().size()));
}

// Song note i: octave, pitch byte (semitone + 1 in the high nibble, articulation), duration.
inline void set_note(ShowBlock& block, std::size_t i, std::uint8_t octave, std::uint8_t pitch,
                     std::uint16_t duration) {
  auto* at = &block.song()[song_header_bytes + 4 * i];
  at[0] = octave;
  at[1] = pitch;
  at[2] = static_cast<std::uint8_t>(duration);
  at[3] = static_cast<std::uint8_t>(duration >> 8);
}

// The note count of the song header.
inline void set_note_count(ShowBlock& block, std::uint16_t count) {
  block.song()[20] = static_cast<std::uint8_t>(count);
  block.song()[21] = static_cast<std::uint8_t>(count >> 8);
}

}  // namespace marquee::testing
