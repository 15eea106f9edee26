// gzip-compressed files, as Debian ships its console fonts and as tunes are often passed
// around: recognised by their magic number and unpacked in memory (zlib).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marquee {

// Whether the bytes start with gzip's magic number.
bool is_gzip(std::span<const std::uint8_t> bytes);

struct Gunzipped {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> fault;  // set when the data could not be unpacked
};

// Unpacks every member of a gzip stream. A stream that is corrupt, cut off or unpacks to more
// than `limit` bytes gives a one-line fault instead ("cut off after 1234 bytes").
Gunzipped gunzip(std::span<const std::uint8_t> bytes, std::size_t limit);

}  // namespace marquee
