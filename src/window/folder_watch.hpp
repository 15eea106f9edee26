// Notices that the files of a show folder changed, for `marquee play DIR --watch`. It is polled
// from the live player's retrace callback, so each poll is cheap (a few stat calls, and those
// only every poll_interval) and never waits; a change is reported only once the files have held
// still for `settle`, so that a file an editor is still writing is not read half-saved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace marquee {

// The clock that the live player polls with: a steady clock in nanoseconds.
std::int64_t steady_clock_ns();

class FolderWatcher {
 public:
  struct Timing {
    std::int64_t poll_interval_ns = 250'000'000;
    std::int64_t settle_ns = 200'000'000;
  };

  // The folder as it is at `now_ns` (any steady clock, in nanoseconds) is the one already built.
  FolderWatcher(std::filesystem::path folder, std::int64_t now_ns);
  FolderWatcher(std::filesystem::path folder, std::int64_t now_ns, const Timing& timing);

  // True, once per change, when the files differ from the ones last built and have not changed
  // since settle_ns ago.
  bool poll(std::int64_t now_ns);

 private:
  struct FileState {
    std::string name;  // relative to the folder
    std::filesystem::file_time_type modified;
    std::uintmax_t size;
    bool operator==(const FileState&) const = default;
  };
  std::vector<FileState> scan() const;

  std::filesystem::path folder_;
  Timing timing_;
  std::int64_t last_scan_ns_;
  std::int64_t unchanged_since_ns_;
  std::vector<FileState> seen_;   // at the last scan
  std::vector<FileState> built_;  // when last reported (or at the start)
};

}  // namespace marquee
