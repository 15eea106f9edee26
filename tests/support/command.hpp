// Running a shell command, or the marquee program, from a test.
#pragma once

#include <string>

namespace marquee::testing {

struct CommandResult {
  int exit_code;
  std::string output;  // what the command wrote to its standard output
};

CommandResult run_command(const std::string& shell_command);

// marquee with these arguments; stderr is merged into the output.
CommandResult run_marquee(const std::string& arguments);

}  // namespace marquee::testing
