/*
 * Registers the extract command, which takes a show apart into the files of a show folder. The
 * callback stages the folder, loads the show, writes the extracted files into the staging path and
 * commits once the last is written.
 */
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "authoring/show_folder.hpp"
#include "formats/output_path.hpp"

namespace marquee {

void add_extract_command(CLI::App& app) {
  struct Arguments {
    ShowSource show;
    std::string folder;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "extract", "Write a show's folder: show.toml, picture, text, tune and fonts");
  args->show.command = command->get_name();
  command->add_option("show", args->show.path, "Show file or folder; built-in show if omitted");
  command->add_option("-o,--output", args->folder, "The folder to write")->required();
  command->add_flag("--force", args->force,
                    "Write into a folder that has files already, replacing those of the show");
  command->callback([args] {
    // The folder is checked before the show is read, and appears complete or not at all.
    StagedOutput output(args->folder, {OutputKind::show_folder, args->force, false});
    const ShowBlock block = args->show.load();
    const ExtractedShow extracted = extract_show_folder(block);
    for (const ExtractedFile& file : extracted.files) {
      // A file name may contain a subfolder, so the parent is created for each file. The write
      // goes to the staging path, while the name passed along is the one under the final folder.
      const std::filesystem::path path = output.path() / file.name;
      std::error_code error;
      std::filesystem::create_directories(path.parent_path(), error);
      write_whole_file(path, file.bytes, (output.target() / file.name).string());
    }
    output.commit();
    tell("extract", std::to_string(extracted.files.size()) + " files written to " + output.name());
    // Told after the commit: the warnings do not stop the folder from being written.
    for (const std::string& warning : extracted.warnings) {
      warn("extract", warning);
    }
  });
}

}  // namespace marquee
