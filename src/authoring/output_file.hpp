// Writing the files that the authoring commands make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace marquee {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `bytes` to `path` through a temporary file beside it and a rename, so that nobody
// ever sees half a file and a failed write leaves the old one. An existing file is replaced
// only when `force` is set.
void write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       bool force);

}  // namespace marquee
