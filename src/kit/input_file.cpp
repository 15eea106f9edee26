/*
 * Reads a whole input into memory under a size cap. Files and standard input share one read loop,
 * which enforces the cap whatever size was announced. A path is first opened and examined, so that
 * a regular file over the cap is refused with its exact size before any reading.
 */
#include "kit/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/message_line.hpp"

namespace marquee {
namespace {

[[noreturn]] void too_large(const std::string& name, std::uintmax_t size, bool exact,
                            std::size_t cap, const std::string& kind) {
  throw InputFileError(name + " is " + (exact ? "" : "more than ") + byte_count(size) + "; " +
                       kind + " is at most " + byte_count(cap));
}

// Reads `fd` to its end, at most cap + 1 bytes so that a larger input shows without being kept.
std::vector<std::uint8_t> read_capped(int fd, const std::string& name, std::size_t cap,
                                      std::size_t expected, const std::string& kind) {
  std::vector<std::uint8_t> bytes;
  // The expected size is only a hint for the reservation; the loop decides how much is kept.
  bytes.reserve(std::min(expected, cap) + 1);
  std::uint8_t chunk[65536];
  for (;;) {
    // At least 1, since a size above the cap has already thrown; a request for 0 bytes would look
    // like the end of input. With a cap of 10, an eleventh byte proves the input too large.
    const std::size_t wanted = std::min(sizeof chunk, cap + 1 - bytes.size());
    const ssize_t got = read(fd, chunk, wanted);
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      throw InputFileError(name + ": cannot be read: " + std::strerror(errno));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > cap) too_large(name, cap, false, cap, kind);
  }
  return bytes;
}

}  // namespace

std::string byte_count(std::uintmax_t bytes) {
  return thousands(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::vector<std::uint8_t> read_input_file(const std::filesystem::path& path, std::size_t cap,
                                          const std::string& kind) {
  const std::string name = path.string();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) throw InputFileError(name + ": no such file");
    throw InputFileError(name + ": cannot be read: " + std::strerror(errno));
  }
  // Closes the descriptor on every way out, throws included.
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } const closer{fd};
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    throw InputFileError(name + ": cannot be read: " + std::strerror(errno));
  }
  if (S_ISDIR(status.st_mode)) throw InputFileError(name + ": is a directory");
  std::size_t expected = 0;
  // Only a regular file's size is relied on. Pipes and devices go on with 0 expected and meet the
  // cap while being read.
  if (S_ISREG(status.st_mode)) {
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > cap) too_large(name, size, true, cap, kind);
    expected = static_cast<std::size_t>(size);
  }
  return read_capped(fd, name, cap, expected, kind);
}

std::vector<std::uint8_t> read_standard_input(std::size_t cap, const std::string& kind) {
  return read_capped(STDIN_FILENO, standard_input_name, cap, 0, kind);
}

}  // namespace marquee
