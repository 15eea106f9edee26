// Checking a show against every limit of the block format and the text's command language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "authoring/show_folder.hpp"
#include "show/show_block.hpp"

namespace marquee {

// error: the player of the format would misbehave or read or write past a buffer (marquee
// itself stays in bounds, but plays something the show did not mean). warning: legal, but
// likely not what the author meant.
enum class Severity : std::uint8_t { error, warning };

struct Finding {
  Severity severity;
  std::string code;   // short and stable, for tools: "font-number", "token-too-long"
  std::string field;  // the block field, with an index where it is a table: "cycle_first[3]"
  std::optional<std::uint16_t> text_offset;  // for findings in the text
  std::optional<int> note;                   // for findings in the tune: the note's index
  std::optional<SourcePlace> source;         // where in the folder it came from
  std::string message;                       // one line
};

// `sources` (from build_show_folder) adds the folder's files and lines to the findings.
std::vector<Finding> check_show(const ShowBlock& block, const ShowSources* sources = nullptr);

bool has_errors(const std::vector<Finding>& findings);

// One line per finding, as compilers write them, and a summary line. Unless `all`, findings of
// one kind (severity and code) beyond three are told once, by the first of them with their
// count, and no more than 40 lines are written.
std::string findings_as_text(const std::vector<Finding>& findings, const std::string& show_name,
                             const std::filesystem::path& folder = {}, bool all = true);
// A JSON object: {"show": ..., "errors": n, "warnings": n, "findings": [...]}.
std::string findings_as_json(const std::vector<Finding>& findings, const std::string& show_name,
                             const std::filesystem::path& folder = {});

}  // namespace marquee
