// marquee-standalone: every command of marquee in one executable, play and render included.
// Bundles (`marquee bundle`) are copies of it with a show appended, so that one file plays its
// show wherever it is copied; started without arguments, a bundle plays its show in a window.
#include <string_view>

#include "app/commands.hpp"
#include "showfiles/bundle.hpp"

int main(int argc, char** argv) {
  using namespace marquee;
  char play[] = "play";
  char* play_argv[] = {argv[0], play, nullptr};
  if (argc == 1 && running_program_show()) {
    argc = 2;
    argv = play_argv;
  }
  return run_command_line(
      argc, argv,
      command_table(add_play_command, add_render_command, add_standalone_bundle_command));
}
