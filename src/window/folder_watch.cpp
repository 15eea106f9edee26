#include "window/folder_watch.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace marquee {
namespace {

// Editors keep swap, backup and lock files beside the file being edited (.show.toml.swp,
// text.txt~, #text.txt#, .#text.txt) and rewrite them while the author types; they are no part
// of the show, and a restart for each would make editing impossible.
bool is_editor_file(const std::string& name) {
  return name.empty() || name.front() == '.' || name.front() == '#' || name.back() == '~';
}

}  // namespace

std::int64_t steady_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FolderWatcher::FolderWatcher(std::filesystem::path folder, std::int64_t now_ns)
    : FolderWatcher(std::move(folder), now_ns, Timing{}) {}

FolderWatcher::FolderWatcher(std::filesystem::path folder, std::int64_t now_ns,
                             const Timing& timing)
    : folder_(std::move(folder)),
      timing_(timing),
      last_scan_ns_(now_ns),
      unchanged_since_ns_(now_ns),
      seen_(scan()),
      built_(seen_) {}

bool FolderWatcher::poll(std::int64_t now_ns) {
  if (now_ns - last_scan_ns_ < timing_.poll_interval_ns) return false;
  last_scan_ns_ = now_ns;
  std::vector<FileState> files = scan();
  if (files != seen_) {
    seen_ = std::move(files);
    unchanged_since_ns_ = now_ns;
    return false;
  }
  if (seen_ == built_ || now_ns - unchanged_since_ns_ < timing_.settle_ns) return false;
  built_ = seen_;
  return true;
}

// Every regular file of the folder and its subfolders. Files that vanish or cannot be read
// while the folder is scanned are left out: the build that follows reports them if they matter.
std::vector<FolderWatcher::FileState> FolderWatcher::scan() const {
  namespace fs = std::filesystem;
  std::vector<FileState> files;
  std::error_code error;
  fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied,
                                      error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    const std::string name = it->path().filename().string();
    if (is_editor_file(name)) {
      if (it->is_directory(entry_error)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(entry_error)) continue;
    const auto modified = it->last_write_time(entry_error);
    if (entry_error) continue;
    const std::uintmax_t size = it->file_size(entry_error);
    if (entry_error) continue;
    files.push_back({it->path().lexically_relative(folder_).string(), modified, size});
  }
  std::sort(files.begin(), files.end(),
            [](const FileState& a, const FileState& b) { return a.name < b.name; });
  return files;
}

}  // namespace marquee
