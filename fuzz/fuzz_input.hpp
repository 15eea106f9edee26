// How a fuzz input becomes a whole run: a few header bytes choose the show to start from and
// when the key comes, patches overwrite bytes of any field, and the rest of the input is laid
// over the start of the text. Patching named fields lets the fuzzer reach every setting of a
// show without first having to build a valid 128 KB block.
//
//   byte 0        base show: 0 the test show, 1 the built-in show, 2 the bare reference block,
//                 3 the test show with its tune on
//   byte 1        the key comes after this many display frames, modulo 64 (the effects
//                 before and after the frame loop still make a run of a few hundred frames)
//   byte 2        number of patches
//   each patch    field (index into show_fields, modulo their count), offset in the field
//                 (little-endian word, modulo the field's size), length, then length bytes,
//                 written from that offset and cut off at the field's end
//   the rest      the first bytes of the text field (at most 7000)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "machine/clock.hpp"
#include "show/show_block.hpp"

namespace marquee::fuzz {

inline constexpr std::size_t field_count = std::size(show_fields);
inline constexpr std::size_t text_bytes = 7000;

enum class Base : std::uint8_t { test_show, builtin_show, reference_block, test_show_with_tune };

// A show that gives the fuzzer something to see: a picture whose pixels use every colour, a
// palette of distinct colours, a slot font with a few lit pixels in every glyph row and a
// short tune. It leaves with the instant wipe, so that most runs are short and the fuzzer
// makes many; the seeds set every other effect.
inline ShowBlock make_test_show(bool tune_on) {
  ShowBlock block = make_reference_block();
  for (int i = 0; i < 256; ++i) {
    block.picture_palette()[3 * i] = static_cast<std::uint8_t>(i % 64);
    block.picture_palette()[3 * i + 1] = static_cast<std::uint8_t>(i * 7 % 64);
    block.picture_palette()[3 * i + 2] = static_cast<std::uint8_t>(63 - i % 64);
  }
  for (std::size_t p = 0; p < screen_bytes; ++p) {
    block.picture_pixels()[p] = static_cast<std::uint8_t>(p * 37 / 320);
  }
  for (std::size_t b = 0; b < font_slot_bytes; ++b) {
    block.font_slots()[b] = static_cast<std::uint8_t>(b % 4 == 0 ? b / 14 : 0x10);
  }
  const std::uint8_t notes[][4] = {{3, 0xA2, 96, 0}, {4, 0x10, 48, 0}, {2, 0x05, 144, 0}};
  block.song()[20] = 3;
  for (std::size_t n = 0; n < 3; ++n) {
    std::memcpy(&block.song()[song_header_bytes + 4 * n], notes[n], 4);
  }
  block.music_on() = tune_on ? 1 : 0;
  block.exit_effect() = 0;
  const std::string_view text = "HELLO [Cc 1,32,47,0,3]WORLD[END]";
  std::memcpy(block.text().data(), text.data(), text.size());
  return block;
}

struct RunInput {
  ShowBlock block;
  Clock key_time = 0;
};

// The base shows, made once.
struct BaseShows {
  ShowBlock test_show = make_test_show(false);
  ShowBlock builtin_show;
  ShowBlock reference_block = make_reference_block();
  ShowBlock test_show_with_tune = make_test_show(true);
};

inline void decode_run_input(std::span<const std::uint8_t> data, const BaseShows& bases,
                             RunInput& input) {
  std::size_t at = 0;
  const auto next = [&]() -> std::uint8_t { return at < data.size() ? data[at++] : 0; };
  switch (static_cast<Base>(next() % 4)) {
    case Base::test_show:
      input.block = bases.test_show;
      break;
    case Base::builtin_show:
      input.block = bases.builtin_show;
      break;
    case Base::reference_block:
      input.block = bases.reference_block;
      break;
    case Base::test_show_with_tune:
      input.block = bases.test_show_with_tune;
      break;
  }
  input.key_time = next() % 64 * frame_cu;
  const unsigned patches = next();
  auto image = input.block.image();
  for (unsigned p = 0; p < patches && at < data.size(); ++p) {
    const FieldInfo& field = show_fields[next() % field_count];
    const std::size_t low = next();
    const std::size_t offset = (low | std::size_t{next()} << 8) % field.size;
    const std::size_t length = next();
    for (std::size_t i = 0; i < length && at < data.size(); ++i) {
      const std::uint8_t value = next();
      if (offset + i < field.size) image[field.offset + offset + i] = value;
    }
  }
  const std::size_t text_length = std::min(text_bytes, data.size() - at);
  std::memcpy(input.block.text().data(), data.data() + at, text_length);
}

// Builds inputs in that layout, for the seed corpus.
class RunInputWriter {
 public:
  RunInputWriter(Base base, std::uint8_t key_frame)
      : bytes_{static_cast<std::uint8_t>(base), key_frame, 0} {}

  RunInputWriter& set(std::string_view field_name, std::span<const std::uint8_t> value,
                      std::uint16_t offset = 0) {
    for (std::size_t f = 0; f < field_count; ++f) {
      if (show_fields[f].name != field_name) continue;
      // Long values go in as several patches of at most 255 bytes.
      for (std::size_t done = 0; done < value.size();) {
        const std::size_t length = std::min<std::size_t>(255, value.size() - done);
        const std::size_t where = offset + done;
        bytes_.insert(bytes_.end(),
                      {static_cast<std::uint8_t>(f), static_cast<std::uint8_t>(where),
                       static_cast<std::uint8_t>(where >> 8), static_cast<std::uint8_t>(length)});
        bytes_.insert(bytes_.end(), value.begin() + static_cast<std::ptrdiff_t>(done),
                      value.begin() + static_cast<std::ptrdiff_t>(done + length));
        ++bytes_[2];
        done += length;
      }
      return *this;
    }
    return *this;
  }
  RunInputWriter& set_byte(std::string_view field_name, std::uint8_t value) {
    return set(field_name, std::span<const std::uint8_t>(&value, 1));
  }
  RunInputWriter& set_word(std::string_view field_name, std::uint16_t value,
                           std::uint16_t offset = 0) {
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(value),
                                static_cast<std::uint8_t>(value >> 8)};
    return set(field_name, le, offset);
  }
  std::vector<std::uint8_t> with_text(std::string_view text) const {
    std::vector<std::uint8_t> out = bytes_;
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace marquee::fuzz
