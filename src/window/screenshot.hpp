// Print Screen: the display as `marquee frames` writes it (its own size, the 4:3 aspect in the
// pHYs chunk), saved under the next free name in a folder, never over an existing file.
#pragma once

#include <filesystem>

#include "kit/display_image.hpp"

namespace marquee {

class ScreenshotFolder {
 public:
  explicit ScreenshotFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Writes marquee-0001.png, marquee-0002.png, ... (the first name that no file has, past the
  // last one saved) and returns its path. Throws ImageFileError naming the file or the folder.
  std::filesystem::path save(const IndexedImage& display);

 private:
  std::filesystem::path folder_;
  unsigned next_ = 1;
};

}  // namespace marquee
