// The show block: the byte image of one show, from its origin, with a named accessor for every
// field. It is the configuration and the working storage of every subsystem at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marquee {

enum class FieldKind : std::uint8_t { byte, word, bytes, words };

// How the player uses a field: R configured and read, C configured and changed while the show
// runs, W working storage that starts at a required value, N not read at all.
enum class FieldUse : std::uint8_t { R, C, W, N };

// name, offset from the block origin, size in bytes, kind, use
#define MARQUEE_SHOW_FIELDS(X)                    \
  X(scroll_buffer, 0x000A, 11152, bytes, W)       \
  X(glyph_column, 0x2B9A, 272, bytes, W)          \
  X(band_buffer, 0x2CAA, 11152, bytes, W)         \
  X(semitone_ratios, 0x583A, 24, words, R)        \
  X(octave_base_hz, 0x5852, 18, words, R)         \
  X(articulation_tenths, 0x5864, 22, words, R)    \
  X(gradient_pattern_table, 0x587A, 18, words, R) \
  X(gradient_patterns, 0x588C, 2304, bytes, R)    \
  X(plane2_access_pairs, 0x618C, 10, bytes, R)    \
  X(text_mode_pairs, 0x6196, 10, bytes, R)        \
  X(reserved_61a0, 0x61A0, 2, bytes, N)           \
  X(opening_effect, 0x61A2, 1, byte, R)           \
  X(entrance_effect, 0x61A3, 1, byte, R)          \
  X(exit_effect, 0x61A4, 1, byte, R)              \
  X(reserved_61a5, 0x61A5, 1, byte, N)            \
  X(cycle_first, 0x61A6, 16, bytes, C)            \
  X(cycle_last, 0x61B6, 16, bytes, C)             \
  X(cycle_delay, 0x61C6, 16, bytes, C)            \
  X(cycle_direction, 0x61D6, 16, bytes, C)        \
  X(cycle_counter, 0x61E6, 16, bytes, W)          \
  X(rgb_scratch, 0x61F6, 3, bytes, W)             \
  X(palette_work, 0x61F9, 768, bytes, W)          \
  X(saved_tick_vector, 0x64F9, 4, words, W)       \
  X(music_on, 0x64FD, 1, byte, C)                 \
  X(note_semitone, 0x64FE, 1, byte, W)            \
  X(note_articulation, 0x64FF, 1, byte, W)        \
  X(note_octave, 0x6500, 1, byte, W)              \
  X(note_ticks, 0x6501, 2, word, W)               \
  X(sound_ticks, 0x6503, 2, word, W)              \
  X(total_ticks, 0x6505, 2, word, W)              \
  X(tick_count, 0x6507, 2, word, W)               \
  X(note_index, 0x6509, 2, word, W)               \
  X(note_count, 0x650B, 2, word, W)               \
  X(song, 0x650D, 10000, bytes, R)                \
  X(band_y, 0x8C1D, 2, word, C)                   \
  X(bounce_top, 0x8C1F, 2, word, C)               \
  X(bounce_bottom, 0x8C21, 2, word, C)            \
  X(window_left, 0x8C23, 2, word, C)              \
  X(window_right, 0x8C25, 2, word, C)             \
  X(bounce_mode, 0x8C27, 1, byte, C)              \
  X(colour_map, 0x8C28, 256, bytes, C)            \
  X(scroll_step, 0x8D28, 2, word, C)              \
  X(row_move_words, 0x8D2A, 2, word, W)           \
  X(column_counter, 0x8D2C, 2, word, W)           \
  X(glyph_top, 0x8D2E, 2, word, W)                \
  X(font_number, 0x8D30, 1, byte, C)              \
  X(glyph_source, 0x8D31, 4, words, W)            \
  X(double_height, 0x8D35, 1, byte, C)            \
  X(glyph_height, 0x8D36, 2, word, W)             \
  X(mask_colours, 0x8D38, 16, words, C)           \
  X(text_index, 0x8D48, 2, word, W)               \
  X(text, 0x8D4A, 7000, bytes, R)                 \
  X(number_token, 0xA8A2, 5, bytes, W)            \
  X(font_heights, 0xA8A7, 16, words, R)           \
  X(font_bios_ids, 0xA8B7, 16, words, R)          \
  X(row_move_table, 0xA8C7, 10, words, R)         \
  X(gradient_lengths, 0xA8D1, 9, bytes, R)        \
  X(font_slots, 0xA8DA, 20480, bytes, R)          \
  X(picture_palette, 0xF8DA, 768, bytes, R)       \
  X(picture_pixels, 0xFBDA, 64000, bytes, R)

namespace field_offset {
#define MARQUEE_FIELD_OFFSET(name, offset, size, kind, use) \
  inline constexpr std::size_t name = offset;
MARQUEE_SHOW_FIELDS(MARQUEE_FIELD_OFFSET)
#undef MARQUEE_FIELD_OFFSET
}  // namespace field_offset

struct FieldInfo {
  std::string_view name;
  std::size_t offset;
  std::size_t size;
  FieldKind kind;
  FieldUse use;
};

inline constexpr FieldInfo show_fields[] = {
#define MARQUEE_FIELD_INFO(name, offset, size, kind, use) \
  {#name, offset, size, FieldKind::kind, FieldUse::use},
    MARQUEE_SHOW_FIELDS(MARQUEE_FIELD_INFO)
#undef MARQUEE_FIELD_INFO
};

// The field of that name, or nullptr.
const FieldInfo* find_field(std::string_view name);

// A little-endian 16-bit word inside the block.
class WordRef {
 public:
  explicit WordRef(std::uint8_t* at) : at_(at) {}
  operator std::uint16_t() const { return static_cast<std::uint16_t>(at_[0] | at_[1] << 8); }
  WordRef& operator=(std::uint16_t value) {
    at_[0] = static_cast<std::uint8_t>(value);
    at_[1] = static_cast<std::uint8_t>(value >> 8);
    return *this;
  }
  WordRef& operator=(const WordRef& other) { return *this = static_cast<std::uint16_t>(other); }

 private:
  std::uint8_t* at_;
};

// A packed table of little-endian words inside the block.
template <std::size_t Count>
class WordArray {
 public:
  explicit WordArray(std::uint8_t* at) : at_(at) {}
  WordRef operator[](std::size_t i) const { return WordRef(at_ + 2 * i); }
  static constexpr std::size_t size() { return Count; }

 private:
  std::uint8_t* at_;
};

template <FieldKind Kind, std::size_t Size>
struct FieldAccess;
template <>
struct FieldAccess<FieldKind::byte, 1> {
  static std::uint8_t& at(std::uint8_t* p) { return *p; }
};
template <>
struct FieldAccess<FieldKind::word, 2> {
  static WordRef at(std::uint8_t* p) { return WordRef(p); }
};
template <std::size_t Size>
struct FieldAccess<FieldKind::bytes, Size> {
  static std::span<std::uint8_t, Size> at(std::uint8_t* p) {
    return std::span<std::uint8_t, Size>(p, Size);
  }
};
template <std::size_t Size>
struct FieldAccess<FieldKind::words, Size> {
  static_assert(Size % 2 == 0);
  static WordArray<Size / 2> at(std::uint8_t* p) { return WordArray<Size / 2>(p); }
};

class ShowBlock {
 public:
  // The image spans 128,474 bytes from its origin; the first 10 belong to the player's code in
  // a shipped executable and carry no data, but they count for the offsets.
  static constexpr std::size_t image_size = 0x1F5DA;
  static constexpr std::size_t first_field = 0x000A;
  static constexpr std::size_t block_size = image_size - first_field;  // 128,464

  ShowBlock() = default;

  std::span<std::uint8_t, image_size> image() { return image_; }
  std::span<const std::uint8_t, image_size> image() const { return image_; }

#define MARQUEE_FIELD_ACCESSOR(name, offset, size, kind, use)                                \
  decltype(auto) name() {                                                                    \
    return FieldAccess<FieldKind::kind, size>::at(image_.data() + offset);                   \
  }                                                                                          \
  decltype(auto) name() const {                                                              \
    return FieldAccess<FieldKind::kind, size>::at(const_cast<std::uint8_t*>(image_.data()) + \
                                                  offset);                                   \
  }
  MARQUEE_SHOW_FIELDS(MARQUEE_FIELD_ACCESSOR)
#undef MARQUEE_FIELD_ACCESSOR

  // Little-endian word at any offset of the image (for tables addressed by offset).
  std::uint16_t word_at(std::size_t offset) const {
    return static_cast<std::uint16_t>(image_[offset] | image_[offset + 1] << 8);
  }

 private:
  std::array<std::uint8_t, image_size> image_{};
};

// Geometry that the layout implies.
inline constexpr int screen_width = 320;
inline constexpr int screen_height = 200;
inline constexpr std::size_t screen_bytes = 64000;
inline constexpr int band_rows = 34;
inline constexpr int scroll_buffer_stride = 328;
inline constexpr int glyph_cell_width = 8;
inline constexpr std::size_t font_slot_bytes = 4096;
inline constexpr std::size_t song_header_bytes = 36;
inline constexpr std::size_t max_song_notes = 2491;
inline constexpr std::uint16_t text_index_before_start = 0xFFFF;

// A fresh block: every fixed table at its reference value and every working field at the
// initial value the player requires. The picture, palette, fonts and tune are empty and the
// text holds only its end marker.
ShowBlock make_reference_block();

}  // namespace marquee
