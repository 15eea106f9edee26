/*
 * Registers the check command, which reports where a show breaks the limits of the format. A
 * folder is built first and checked along with its sources; a show file or the built-in show is
 * checked as a block alone. Both ways fill one list of findings, which is printed as text or JSON
 * before it decides the exit code.
 */
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {

void add_check_command(CLI::App& app) {
  struct Arguments {
    std::string show;
    bool json = false;
    bool all = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "check",
      "Check a show or show folder against every limit of the format; exit code 1 on "
      "an error");
  command->add_option("show", args->show, "Show file or folder; built-in show if omitted");
  command->add_flag("--json", args->json, "Write the findings as JSON");
  command->add_flag("--all", args->all,
                    "List every finding (by default findings of a kind are told once)");
  command->callback([args] {
    const std::string name = args->show.empty() ? "the built-in show" : args->show;
    std::vector<Finding> findings;
    // Stays empty for a show file, the built-in show and a folder that fails to build.
    std::filesystem::path folder;
    std::error_code error;
    // With the error code, a path that does not exist counts as no directory and goes on to
    // load_show_file, which then deals with it.
    if (!args->show.empty() && std::filesystem::is_directory(args->show, error)) {
      try {
        const BuiltShow built = build_show_folder(args->show);
        folder = built.sources.folder;
        findings = check_show(built.block, &built.sources);
      } catch (const FolderError& e) {
        // A folder that does not build is one error, told like the others.
        findings.push_back(
            {Severity::error, "folder", "", std::nullopt, std::nullopt, std::nullopt, e.what()});
      }
    } else {
      ShowBlock block;
      if (args->show.empty()) {
        block = make_builtin_show();
      } else {
        LoadedShow loaded = load_show_file(args->show);
        for (const std::string& warning : loaded.warnings) warn("check", warning);
        block = loaded.block;
      }
      findings = check_show(block);
    }
    const std::string report = args->json ? findings_as_json(findings, name, folder)
                                          : findings_as_text(findings, name, folder, args->all);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    // Thrown after the report is printed and flushed, so the reader gets the findings along with
    // exit code 1. Findings that hold no error leave the exit code at 0.
    if (has_errors(findings)) throw CLI::RuntimeError(1);
  });
}

}  // namespace marquee
