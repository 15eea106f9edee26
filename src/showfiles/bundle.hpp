// Self-playing files: a copy of the marquee executable with a show appended after its end, which
// the program finds again at start-up through /proc/self/exe and plays as its built-in show.
//
// The layout after the executable's own bytes: the show block (128,464 bytes from its first
// field), then a trailer of 32 bytes: the block's length and its offset in the file (64-bit
// little-endian each) and the 16-byte tag "marquee bundle 1". The ELF loader maps only what the
// program headers name, so the appended bytes are inert; `strip` would remove them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marquee {

inline constexpr std::size_t bundle_trailer_bytes = 32;

// The show appended to `bytes` (a whole executable), if it carries one whose trailer is sound.
std::optional<std::span<const std::uint8_t>> bundled_show(std::span<const std::uint8_t> bytes);
// The executable without its appended show (all of it when it carries none).
std::span<const std::uint8_t> without_bundled_show(std::span<const std::uint8_t> bytes);
// `executable` (stripped of any show it carries) with `show` appended.
std::vector<std::uint8_t> bundle_executable(std::span<const std::uint8_t> executable,
                                            std::span<const std::uint8_t> show);

// The show appended to the running program, read from /proc/self/exe; empty when it has none
// (or the file cannot be read). Reads the trailer first, so a program without one costs a seek.
std::optional<std::vector<std::uint8_t>> running_program_show();

}  // namespace marquee
