// marquee-reference: writes the manual page (man), or the bash or zsh completion, of every
// command with all its options; run by the build, not installed.
#include <cstdio>
#include <string_view>

#include "app/commands.hpp"
#include "app/reference.hpp"

int main(int argc, char** argv) {
  using namespace marquee;
  CLI::App app{command_line_description, "marquee"};
  for (CommandAdder add : command_table(add_play_command, add_render_command, add_bundle_command)) {
    add(app);
  }
  const std::string_view what = argc == 3 ? argv[1] : "";
  const std::string text = what == "man"    ? man_page(app, argv[2])
                           : what == "bash" ? bash_completion(app)
                           : what == "zsh"  ? zsh_completion(app)
                                            : std::string();
  if (text.empty()) {
    std::fputs("usage: marquee-reference man|bash|zsh VERSION\n", stderr);
    return 2;
  }
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
