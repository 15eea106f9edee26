// Programs that a test starts and watches: a child process with its output in a file, an X
// server of the test's own, and what a window or a screenshot shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/display_image.hpp"

namespace marquee::testing {

// The program of that name on the PATH.
std::optional<std::filesystem::path> find_program(const std::string& name);

std::string read_text(const std::filesystem::path& file);

// A child process with its output (both streams) in a file; killed if still running when it
// goes. `env` is added to the test's own environment.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::filesystem::path& output, const std::filesystem::path& folder = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }
  // The exit code, or nothing if it has not ended within `timeout` (or died of a signal: -1).
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// An X server of its own (Xvfb, which picks a free display), with its log in `log`; `display`
// is empty if it did not start.
std::unique_ptr<Child> start_x_server(const std::filesystem::path& log, std::string& display);

// `shot` (a window's pixels, 4:3) shows `frame` enlarged: the centre of each source pixel.
void expect_shows(const std::uint8_t* shot, int width, int height, const RgbImage& frame,
                  const char* what);

}  // namespace marquee::testing
