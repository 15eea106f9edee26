/*
 * Tests a target path with file-system queries before work starts, throwing when it cannot be
 * used, and words byte counts for people.
 */
#include "app/output_target.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "media/output_path.hpp"

namespace marquee {

namespace fs = std::filesystem;

void check_output_file(const fs::path& target, bool force) {
  const std::string name = target.string();
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  if (fs::is_directory(status)) {
    throw std::runtime_error("cannot write " + name + ": it is a folder, and a file is wanted");
  }
  if (fs::exists(status) && !force && !is_special_file(target)) {
    throw std::runtime_error(name + " exists already (--force replaces it)");
  }
  // A bare name such as out.mp4 has an empty parent, which access would refuse, so the current
  // folder is tested instead. Making a file there needs both write and search permission.
  const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (::access(parent.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
  }
}

std::string size_text(std::uintmax_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  // Units are decimal: 999 gives "999 bytes" and 1000 gives "1.0 kB".
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%ju bytes", bytes);
  } else if (b < 1e6) {
    std::snprintf(text, sizeof text, "%.1f kB", b / 1e3);
  } else if (b < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", b / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
  }
  return text;
}

}  // namespace marquee
