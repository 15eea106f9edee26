/*
 * Adds the thumbnail subcommand, which draws one moment of a show and writes it as a PNG. The
 * callback stages the output, loads and draws the show, and commits last, so a show that fails to
 * load never reaches the commit.
 */
#include <memory>

#include "app/commands.hpp"
#include "formats/output_path.hpp"
#include "formats/png_file.hpp"
#include "archive/thumbnail.hpp"

namespace marquee {

void add_thumbnail_command(CLI::App& app) {
  struct Arguments {
    ShowSource show;
    std::string output;
    int size = 256;
    std::string at;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "thumbnail", "Write a 4:3 PNG of a show for file managers (a freedesktop thumbnailer)");
  // ShowSource is used here without RunArguments, so its command name is filled in by hand.
  args->show.command = command->get_name();
  command->add_option("show", args->show.path, "Show file or folder")->required();
  command->add_option("output", args->output, "PNG file to write, - for standard output")
      ->required();
  // The height follows from the width: 256 gives 192.
  command
      ->add_option("-s,--size", args->size, "Width in pixels, the height 3/4 of it (default 256)")
      ->check(whole_number(8, 4096));
  command->add_option("--at", args->at, "The moment shown, in virtual seconds (default 6)");
  command->add_option("--set", args->show.overrides, "Override a byte or word field: FIELD=VALUE");
  add_force_flag(*command, args->force);
  command->callback([args] {
    // An empty --at means the option was not given.
    const Clock at = args->at.empty() ? thumbnail_moment : seconds_option(args->at, "--at");
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    write_png(output.path(), show_thumbnail(args->show.load(), args->size, at), output.name());
    output.commit();
  });
}

}  // namespace marquee
