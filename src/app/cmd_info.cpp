/*
 * Registers the info command, which describes shows as text or JSON, or lists the fields of a show
 * block. The callback tries JSON first, then the field list, and otherwise prints each show in
 * turn.
 */
#include <cstdio>
#include <memory>

#include "app/commands.hpp"
#include "app/info_json.hpp"

namespace marquee {

void add_info_command(CLI::App& app) {
  struct Arguments {
    std::vector<std::string> shows;
    std::vector<std::string> overrides;
    bool fields = false;
    bool json = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("info", "Describe a show: effects, cycling, scroller, fonts, tune, text");
  command
      ->add_option("show", args->shows,
                   "Show files or folders, - for standard input; built-in show if omitted")
      ->check(named_input());
  command->add_option("--set", args->overrides, "Override a byte or word field: FIELD=VALUE")
      ->type_name("FIELD=VALUE");
  CLI::Option* fields =
      command->add_flag("--fields", args->fields, "List the fields of the show block instead");
  command->add_flag("--json", args->json, "One JSON object per show, a line each (JSON Lines)")
      ->excludes(fields);
  command->callback([args] {
    if (args->json) {
      // Failures are counted instead of ending the run at once; exit code 1 follows after the
      // flush, when the lines are out.
      const int failed = write_info_json_lines(args->shows, args->overrides, stdout);
      std::fflush(stdout);
      if (failed > 0) throw CLI::RuntimeError(1);
      return;
    }
    if (args->fields) {
      // The layout is the same for every show, so a default block serves and no show is loaded.
      print_info(ShowBlock{}, {}, true, stdout);
      return;
    }
    // An empty path stands for the built-in show, so the loop below runs once when no show is
    // named.
    if (args->shows.empty()) args->shows.emplace_back();
    for (std::size_t i = 0; i < args->shows.size(); ++i) {
      if (i > 0) std::fputs("\n", stdout);
      // Each show gets its own source, with the same overrides applied to all.
      const ShowSource show{"info", args->shows[i], args->overrides};
      print_info(show.load(), show.display_name(), false, stdout);
    }
  });
}

}  // namespace marquee
