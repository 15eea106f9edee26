#include <cstdio>
#include <exception>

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

}  // namespace marquee
