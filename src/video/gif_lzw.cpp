#include "video/gif_lzw.hpp"

#include <algorithm>

namespace marquee {
namespace {

constexpr unsigned max_code_bits = 12;
// The last code a dictionary entry gets. Stopping one short of 4095 keeps the code widths the
// same as in an encoder that restarts whenever it is full, whatever a decoder does with code
// 4095.
constexpr unsigned last_entry = 4094;
// How the output is watched once the dictionary is full: over stretches of this many pixels,
// against the best stretch since it filled.
constexpr std::size_t stretch = 8192;
constexpr double worse_by = 1.25;

constexpr std::size_t dictionary_slots = 16384;  // a power of 2, four times the entries

std::size_t slot_of(std::uint32_t string) {
  return (string * 2654435761u >> 8) & (dictionary_slots - 1);
}

}  // namespace

GifLzwEncoder::GifLzwEncoder() : dictionary_(dictionary_slots, 0) {}

void GifLzwEncoder::restart() {
  ++generation_;
  next_code_ = clear_code_ + 2;
  code_bits_ = static_cast<unsigned>(min_code_size_) + 1;
}

void GifLzwEncoder::emit(unsigned code) {
  bit_buffer_ |= std::uint64_t{code} << bit_count_;
  bit_count_ += code_bits_;
  bits_written_ += code_bits_;
  while (bit_count_ >= 8) {
    out_->push_back(static_cast<std::uint8_t>(bit_buffer_));
    bit_buffer_ >>= 8;
    bit_count_ -= 8;
  }
  // A decoder widens its codes one code later than the encoder adds the entry that needs it.
  if (next_code_ >= (1u << code_bits_) && code_bits_ < max_code_bits) ++code_bits_;
}

void GifLzwEncoder::encode(std::span<const std::uint8_t> pixels, int min_code_size,
                           LzwWhenFull when_full, std::vector<std::uint8_t>& out) {
  out_ = &out;
  min_code_size_ = min_code_size;
  clear_code_ = 1u << min_code_size;
  bit_buffer_ = 0;
  bit_count_ = 0;
  bits_written_ = 0;
  restart();
  emit(clear_code_);
  if (pixels.empty()) {
    emit(clear_code_ + 1);
    if (bit_count_ > 0) out.push_back(static_cast<std::uint8_t>(bit_buffer_));
    return;
  }

  bool full = false;
  double best_rate = 0;  // bits per pixel of the best stretch since the dictionary filled
  std::size_t stretch_start = 0;
  std::uint64_t stretch_bits = 0;

  unsigned current = pixels[0];
  for (std::size_t i = 1; i < pixels.size(); ++i) {
    const std::uint8_t pixel = pixels[i];
    const std::uint32_t string = static_cast<std::uint32_t>(current) << 8 | pixel;
    const std::uint64_t tag = generation_ << 32 | std::uint64_t{string} << 12;
    std::size_t slot = slot_of(string);
    bool found = false;
    for (;; slot = (slot + 1) & (dictionary_slots - 1)) {
      const std::uint64_t entry = dictionary_[slot];
      if (entry >> 32 != generation_) break;  // an empty slot: the string is new
      if ((entry & ~std::uint64_t{0xFFF}) == tag) {
        current = static_cast<unsigned>(entry & 0xFFF);
        found = true;
        break;
      }
    }
    if (found) continue;
    emit(current);
    current = pixel;
    if (next_code_ <= last_entry) {
      dictionary_[slot] = tag | next_code_;
      ++next_code_;
      continue;
    }
    if (when_full == LzwWhenFull::restart) {
      emit(clear_code_);
      restart();
      continue;
    }
    if (!full) {
      full = true;
      best_rate = 0;
      stretch_start = i;
      stretch_bits = bits_written_;
      continue;
    }
    if (i - stretch_start >= stretch) {
      const double rate = static_cast<double>(bits_written_ - stretch_bits) /
                          static_cast<double>(i - stretch_start);
      if (best_rate == 0 || rate < best_rate) best_rate = rate;
      stretch_start = i;
      stretch_bits = bits_written_;
      if (rate > best_rate * worse_by) {
        emit(clear_code_);
        restart();
        full = false;
      }
    }
  }
  emit(current);
  emit(clear_code_ + 1);
  if (bit_count_ > 0) out.push_back(static_cast<std::uint8_t>(bit_buffer_));
  out_ = nullptr;
}

}  // namespace marquee
