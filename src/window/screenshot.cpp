#include "window/screenshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "formats/png_file.hpp"

namespace marquee {
namespace {
// Far more than anyone saves; past it the folder is taken to be unusable rather than searched.
constexpr unsigned max_number = 999'999;
}  // namespace

std::filesystem::path ScreenshotFolder::save(const IndexedImage& display) {
  for (; next_ <= max_number; ++next_) {
    char name[32];
    std::snprintf(name, sizeof name, "marquee-%04u.png", next_);
    const std::filesystem::path path = folder_ / name;
    // Creating the file claims the name: another program saving at the same moment, or a file
    // made since the last look, is never written over.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw ImageFileError(path.string() + ": cannot be created: " + std::strerror(errno));
    }
    close(fd);
    ++next_;
    try {
      write_png(path, display, display_pixel_aspect(display.width));
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      throw;
    }
    return path;
  }
  throw ImageFileError((folder_.empty() ? std::string(".") : folder_.string()) +
                       ": every name up to marquee-" + std::to_string(max_number) +
                       ".png is taken");
}

}  // namespace marquee
