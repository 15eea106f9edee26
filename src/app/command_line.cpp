#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "app/commands.hpp"

namespace marquee {

int run_command_line(int argc, char** argv, std::initializer_list<CommandAdder> commands) {
  CLI::App app{"marquee: plays DOS-era VGA advertisement shows on an emulated PC"};
  app.require_subcommand(1);
  for (CommandAdder add : commands) add(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marquee: %s\n", e.what());
    return 1;
  }
  return 0;
}

void run_beside(const char* name, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path helper =
      (error ? std::filesystem::path(argv[0]) : self).parent_path() / name;
  std::fflush(stdout);
  execv(helper.c_str(), argv);
  std::fprintf(stderr, "marquee: cannot run %s: %s\n", helper.c_str(), std::strerror(errno));
  std::exit(1);
}

}  // namespace marquee
