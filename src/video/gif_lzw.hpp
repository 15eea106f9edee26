// The LZW coding of GIF image data, with a choice of what to do when the dictionary is full.
//
// A GIF dictionary holds 4096 strings. The usual encoder starts afresh each time it fills up;
// that throws away the long runs it has learnt, which is most of what a frame of scaled-up
// pixels (every pixel three times across, every row three or four times down) consists of. An
// encoder may instead keep the full dictionary and go on using it; every decoder supports that.
// Kept, it is used while the output stays about as compact as it was after the dictionary filled,
// and dropped once the picture has moved on to something it does not know. Which of the two
// codes a given picture shorter is hard to tell in advance: the GIF writer tries both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace marquee {

enum class LzwWhenFull : std::uint8_t { restart, keep_while_it_pays };

class GifLzwEncoder {
 public:
  GifLzwEncoder();
  // The data of one image: `pixels` (values below 2^min_code_size) as the code stream, without
  // the sub-block framing; `min_code_size` 2..8 as written before the data.
  void encode(std::span<const std::uint8_t> pixels, int min_code_size, LzwWhenFull when_full,
              std::vector<std::uint8_t>& out);

 private:
  void restart();
  void emit(unsigned code);

  // Open addressing, small enough to stay in the cache: generation << 32 | string << 12 | code,
  // the string being prefix code << 8 | pixel. Entries of older generations count as empty.
  std::vector<std::uint64_t> dictionary_;
  std::uint64_t generation_ = 0;
  unsigned clear_code_ = 0, next_code_ = 0, code_bits_ = 0;
  int min_code_size_ = 0;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;
  std::uint64_t bits_written_ = 0;
  std::vector<std::uint8_t>* out_ = nullptr;
};

}  // namespace marquee
