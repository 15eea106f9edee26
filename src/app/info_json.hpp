// `marquee info --json`: a catalogue of shows as JSON Lines, one object per show, with the field
// names docs/info-json.md lists.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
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

// SHA-256 in lower-case hex.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
// The SHA-256 of the block from its first field, in lower-case hex: the same show gives the same
// digest in any of its forms.
std::string block_sha256(const ShowBlock& block);

// One show of a catalogue, loaded by the rules of `info --json`: its JSON line, and the block
// (with `overrides` applied) when it loaded. A bad --set throws OptionError, the same for every
// show; any other failure gives the {"file": ..., "error": ...} line and `error`.
struct CatalogueShow {
  std::string file;  // as named; empty for the built-in show
  std::string line;  // without its line break
  std::optional<ShowBlock> block;
  std::string sha256;  // empty when it failed
  std::string error;
};
CatalogueShow catalogue_show(const std::string& file, const std::vector<std::string>& overrides);

// One line per show in `files` (the built-in show when empty), with `overrides` applied to each;
// a show that does not load gives {"file": ..., "error": ...} and the rest go on. Returns how
// many failed.
int write_info_json_lines(const std::vector<std::string>& files,
                          const std::vector<std::string>& overrides, std::FILE* out);

}  // namespace marquee
