// What the targets of the authoring readers share. Each reader either reads its input or
// refuses it with its own error type and a message that names the file; a crash, a sanitizer
// report, any other exception (std::terminate) or a refusal that does not name the file is a
// finding.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

namespace marquee::fuzz {

[[noreturn]] inline void finding(std::string_view what) {
  std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// Runs `read`, accepting a `Refusal` whose message names `name`.
template <class Refusal, class Read>
void read_or_refuse(std::string_view name, Read&& read) {
  try {
    read();
  } catch (const Refusal& refusal) {
    if (std::string_view(refusal.what()).find(name) == std::string_view::npos) {
      finding(std::string("a refusal that does not name its file: ") + refusal.what());
    }
  }
}

inline std::string_view as_text(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// A folder of this process for the readers that take a path, removed at exit. libFuzzer's
// workers are processes of their own, so each has its own folder.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marquee-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) finding("no scratch folder");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `data` as file `name` of the folder and returns its path.
  std::filesystem::path write(const std::string& name, std::span<const std::uint8_t> data) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out.flush()) finding("cannot write " + file.string());
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace marquee::fuzz
