#include <memory>
#include <vector>

#include "app/commands.hpp"
#include "archive/thumbnail.hpp"
#include "formats/output_path.hpp"
#include "formats/png_file.hpp"

namespace marquee {

void add_thumbnail_command(CLI::App& app) {
  struct Arguments {
    ShowSource show;
    std::vector<std::string> positionals;  // SHOW, and OUT as earlier versions took it
    std::string output;
    int size = 256;
    std::string at;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "thumbnail", "Write a 4:3 PNG of a show for file managers (a freedesktop thumbnailer)");
  args->show.command = command->get_name();
  // OUT after SHOW is still taken, as thumbnailer entries installed by earlier versions give it.
  command->add_option("show", args->positionals, "Show file or folder")
      ->required()
      ->expected(1, 2)
      ->check(named_input());
  command->add_option("-o,--output", args->output, "PNG file to write, - for standard output");
  command
      ->add_option("-s,--size", args->size, "Width in pixels, the height 3/4 of it (default 256)")
      ->check(whole_number(8, 4096));
  command->add_option("--at", args->at, "The moment shown, a virtual time (default 6)")
      ->type_name("TIME");
  command->add_option("--set", args->show.overrides, "Override a byte or word field: FIELD=VALUE")
      ->type_name("FIELD=VALUE");
  add_force_flag(*command, args->force);
  command->callback([args] {
    const Clock at = args->at.empty() ? thumbnail_moment : seconds_option(args->at, "--at");
    args->show.path = args->positionals.front();
    if (args->positionals.size() == 2) {
      if (!args->output.empty()) {
        throw OptionError("-o " + args->output + " and OUT " + args->positionals[1] +
                          " name two outputs; give -o alone");
      }
      args->output = args->positionals[1];
    }
    if (args->output.empty()) {
      throw OptionError("-o: name the PNG file to write (- for standard output)");
    }
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    write_png(output.path(), show_thumbnail(args->show.load(), args->size, at), output.name());
    output.commit();
    if (!names_standard_output(args->output)) {
      tell("thumbnail",
           args->show.display_name() + " at " +
               format_seconds(static_cast<double>(at) / static_cast<double>(second_cu)) +
               " written to " + written_output(args->output) + ", " + std::to_string(args->size) +
               "x" + std::to_string(args->size * 3 / 4));
    }
  });
}

}  // namespace marquee
