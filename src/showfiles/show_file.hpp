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

struct LoadedShow {
  ShowBlock block;
  std::string kind;                   // "executable", "block image", "block" or "bundle"
  std::vector<std::string> warnings;  // things worth telling the user
};

// Recognises the three forms by content and size. `name` is used in messages.
LoadedShow parse_show(std::span<const std::uint8_t> bytes, const std::string& name);
LoadedShow load_show_file(const std::filesystem::path& path);

}  // namespace marquee
