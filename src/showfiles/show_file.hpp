// Loading a show from a file: a DOS executable that carries its block, a block image from the
// origin, a block without its 10 leading bytes, or a bundle that `marquee bundle` made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "show/show_block.hpp"

namespace marquee {

// A file that is not a show; what() names the file and the fault.
class ShowFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t exe_block_origin = 0x1230;
// The largest show file read: a DOS executable may carry bytes after its block, which are
// ignored, but nothing near this many. A bundle's program is not read, only the show it carries.
inline constexpr std::size_t max_show_file_bytes = 4 << 20;

struct LoadedShow {
  ShowBlock block;
  std::string kind;                   // "executable", "block image", "block" or "bundle"
  std::vector<std::string> warnings;  // things worth telling the user
};

// Recognises the three forms by content and size, and a bundle that carries one of them (a
// bundle inside a bundle is refused). `name` is used in messages.
LoadedShow parse_show(std::span<const std::uint8_t> bytes, const std::string& name);
// The show file at `path`; "-" reads standard input.
LoadedShow load_show_file(const std::filesystem::path& path);

}  // namespace marquee
