// `marquee info --json`: a catalogue of shows as JSON Lines, one object per show, with the field
// names docs/info-json.md lists.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "authoring/show_check.hpp"
#include "show/show_block.hpp"

namespace marquee {

// The object of one show, on one line without its line break. `kind` is "executable", "image",
// "block" or "folder"; `file` empty for the built-in show (written as null). `findings` are
// those of check_show, counted.
struct ShowDescription {
  std::string file;
  std::string kind;
  std::vector<std::string> warnings;  // from loading it
};
std::string show_as_json(const ShowBlock& block, const ShowDescription& description,
                         const std::vector<Finding>& findings);

// One line per show in `files` (the built-in show when empty), with `overrides` applied to each;
// a show that does not load gives {"file": ..., "error": ...} and the rest go on. Returns how
// many failed.
int write_info_json_lines(const std::vector<std::string>& files,
                          const std::vector<std::string>& overrides, std::FILE* out);

}  // namespace marquee
