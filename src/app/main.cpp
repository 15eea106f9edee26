// marquee: plays DOS-era VGA advertisement shows on an emulated PC.
#include <cstdio>
#include <string_view>

#include "app/commands.hpp"

namespace {

// Listed in `marquee --help`; the real subcommand parses its own options.
void add_play_stub(CLI::App& app) {
  app.add_subcommand("play", marquee::play_command_summary)->allow_extras();
}
void add_render_stub(CLI::App& app) {
  app.add_subcommand("render", marquee::render_command_summary)->allow_extras();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marquee;
  if (argc > 1 && std::string_view(argv[1]) == "play") run_beside("marquee-play", argv);
  if (argc > 1 && std::string_view(argv[1]) == "render") run_beside("marquee-render", argv);
  return run_command_line(argc, argv,
                          command_table(add_play_stub, add_render_stub, add_bundle_command));
}
