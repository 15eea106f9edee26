// Reading an input file whole, with a cap on its size: a file that names a device that never
// ends (/dev/zero), or one far larger than its format can hold, is refused before it is read
// into memory (or, where its size is not known beforehand, as soon as the cap is passed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace marquee {

// An input that cannot be read or is too large; what() names it and says why in one line.
class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The name by which messages call standard input, when a command reads it for "-".
inline constexpr const char* standard_input_name = "standard input";

// All of `path`, refused with "PATH is N bytes; KIND is at most CAP" beyond `cap` bytes.
// `kind` names what the file holds: "a show", "a text file", "a tune".
std::vector<std::uint8_t> read_input_file(const std::filesystem::path& path, std::size_t cap,
                                          const std::string& kind);
// The same for standard input, which is read up to the cap.
std::vector<std::uint8_t> read_standard_input(std::size_t cap, const std::string& kind);

// "1,234,567 bytes"
std::string byte_count(std::uintmax_t bytes);

}  // namespace marquee
