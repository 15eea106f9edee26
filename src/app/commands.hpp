// The subcommands of `marquee`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "player/show_block.hpp"

namespace marquee {

// SHOW as the user named it, with --set overrides applied; the built-in show when empty.
struct ShowSource {
  std::string path;
  std::vector<std::string> overrides;
  ShowBlock load() const;  // throws with a message naming the file and the fault
  std::string display_name() const { return path.empty() ? "the built-in show" : path; }
};

void print_info(const ShowBlock& block, const std::string& name, bool fields, std::FILE* out);

}  // namespace marquee
