#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "authoring/output_file.hpp"
#include "authoring/show_folder.hpp"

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
  command->add_option("show", args->show.path, "Show file or folder; built-in show if omitted");
  command->add_option("-o,--output", args->folder, "The folder to write")->required();
  command->add_flag("--force", args->force,
                    "Write into a folder that has files already, replacing those of the show");
  command->callback([args] {
    const ShowBlock block = args->show.load();
    const ExtractedShow extracted = extract_show_folder(block);
    const std::filesystem::path folder = args->folder;
    std::error_code error;
    if (std::filesystem::exists(folder, error)) {
      if (!std::filesystem::is_directory(folder, error)) {
        throw std::runtime_error(folder.string() + ": exists and is not a folder");
      }
      if (!args->force && !std::filesystem::is_empty(folder, error)) {
        throw std::runtime_error(folder.string() +
                                 ": the folder has files already (--force writes into it)");
      }
    } else if (!std::filesystem::create_directories(folder, error)) {
      throw std::runtime_error(folder.string() + ": cannot be made: " + error.message());
    }
    for (const ExtractedFile& file : extracted.files) {
      write_output_file(folder / file.name, file.bytes, true);
    }
    for (const std::string& warning : extracted.warnings) {
      std::fprintf(stderr, "marquee: warning: %s\n", warning.c_str());
    }
  });
}

}  // namespace marquee
