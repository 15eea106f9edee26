// Output files appear only when they are complete: they are written under a temporary name
// beside the target and renamed over it at the end. A target that exists and is not a regular
// file — a device such as /dev/null, a pipe — is written in place instead: renaming over it
// would replace the device with a plain file.
#pragma once

#include <filesystem>

namespace marquee {

bool is_special_file(const std::filesystem::path& target);

// Where to write `target`: `target` + ".partial", or the target itself when it is special.
std::filesystem::path staging_path_for(const std::filesystem::path& target);

// Puts the staged output in place (a rename, unless it was written in place).
void publish_output(const std::filesystem::path& staged, const std::filesystem::path& target);

// Removes a staged output after a failure (never the target itself).
void discard_staged_output(const std::filesystem::path& staged,
                           const std::filesystem::path& target);

}  // namespace marquee
