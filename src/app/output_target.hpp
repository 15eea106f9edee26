// The check every output of the archive commands (thumbnail, captions, bundle, batch renders)
// makes before any work starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace marquee {

// Refuses, with the system's reason, a target that exists (unless `force`), is a folder, or
// lies in a folder that is missing or cannot be written. Throws std::runtime_error naming it.
void check_output_file(const std::filesystem::path& target, bool force);

// "1.5 MB": a size as summaries and tables give it.
std::string size_text(std::uintmax_t bytes);

}  // namespace marquee
