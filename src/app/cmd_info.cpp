#include <cstdio>
#include <memory>

#include "app/commands.hpp"

namespace marquee {

void add_info_command(CLI::App& app) {
  struct Arguments {
    ShowSource show;
    bool fields = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("info", "Describe a show: effects, cycling, scroller, fonts, tune, text");
  args->show.command = command->get_name();
  command->add_option("show", args->show.path, "Show file or folder; built-in show if omitted");
  command->add_option("--set", args->show.overrides, "Override a byte or word field: FIELD=VALUE");
  command->add_flag("--fields", args->fields, "List the fields of the show block instead");
  command->callback(
      [args] { print_info(args->show.load(), args->show.display_name(), args->fields, stdout); });
}

}  // namespace marquee
