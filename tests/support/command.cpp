#include "support/command.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace marquee::testing {

CommandResult run_command(const std::string& shell_command) {
  std::FILE* pipe = popen(shell_command.c_str(), "r");
  if (!pipe) return {-1, "cannot run: " + shell_command};
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

CommandResult run_marquee(const std::string& arguments) {
  return run_command(std::string(MARQUEE_BINARY) + " " + arguments + " 2>&1");
}

}  // namespace marquee::testing
