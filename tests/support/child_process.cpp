#include "support/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace marquee::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& output, const fs::path& folder) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const std::string& setting : env) environment.push_back(setting);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (std::chrono::steady_clock::now() > until) {
      return std::nullopt;
    } else {
      std::this_thread::sleep_for(20ms);
    }
  }
  return status_;
}

std::unique_ptr<Child> start_x_server(const fs::path& log, std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  auto server = std::make_unique<Child>(
      std::vector<std::string>{find_program("Xvfb")->string(), "-displayfd", std::to_string(fds[1]),
                               "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-noreset"},
      std::vector<std::string>{}, log);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  display = number.empty() ? "" : ":" + number;
  return server;
}

// `shot` (a window's pixels, 4:3) shows `frame` enlarged: the centre of each source pixel.
void expect_shows(const std::uint8_t* shot, int width, int height, const RgbImage& frame,
                  const char* what) {
  ASSERT_EQ(width * 3, height * 4) << what;
  int wrong = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const int sx = (2 * x + 1) * width / (2 * frame.width);
      const int sy = (2 * y + 1) * height / (2 * frame.height);
      const std::uint8_t* got = shot + 3 * (static_cast<std::size_t>(sy) * width + sx);
      const std::uint8_t* want = &frame.rgb[3 * (static_cast<std::size_t>(y) * frame.width + x)];
      if (!std::equal(got, got + 3, want) && ++wrong <= 3) {
        ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << int{got[0]} << ","
                      << int{got[1]} << "," << int{got[2]} << ", not " << int{want[0]} << ","
                      << int{want[1]} << "," << int{want[2]};
      }
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

}  // namespace marquee::testing
