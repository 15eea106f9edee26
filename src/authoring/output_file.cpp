#include "authoring/output_file.hpp"

#include "media/output_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace marquee {

void write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                       bool force) {
  const std::string name = path.string();
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw OutputError(name + ": is a folder");
  if (is_special_file(path)) {  // a device or a pipe takes the bytes as they are
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) throw OutputError(name + ": cannot be written: " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) throw OutputError(name + ": write error");
    return;
  }
  if (std::filesystem::exists(path, error) && !force) {
    throw OutputError(name + ": exists already (--force replaces it)");
  }
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  std::string temp = (folder / hidden).string();
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw OutputError(name + ": cannot be written: " + std::strerror(errno));
  temp = pattern.data();
  const auto fail = [&](const char* what) {
    const std::string reason = std::strerror(errno);
    close(fd);
    unlink(temp.c_str());
    throw OutputError(name + ": " + what + ": " + reason);
  };
  // mkstemp makes the file private; an output file gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) fail("cannot be written");
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write error");
    }
    written += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) fail("write error");
  if (close(fd) != 0) {
    unlink(temp.c_str());
    throw OutputError(name + ": write error: " + std::strerror(errno));
  }
  if (std::rename(temp.c_str(), name.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    unlink(temp.c_str());
    throw OutputError(name + ": cannot be written: " + reason);
  }
}

}  // namespace marquee
