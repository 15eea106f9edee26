#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {

namespace {

// The findings of one show, told on stdout; false when they hold an error.
bool check_one(const std::string& show, bool json, bool all, bool allow_outside) {
  const std::string name = show.empty()  ? "the built-in show"
                           : show == "-" ? "standard input"
                                         : show;
  std::vector<Finding> findings;
  std::filesystem::path folder;
  std::error_code error;
  if (!show.empty() && show != "-" && std::filesystem::is_directory(show, error)) {
    try {
      const BuiltShow built = build_show_folder(show, {.fit = {}, .allow_outside = allow_outside});
      folder = built.sources.folder;
      findings = check_show(built.block, &built.sources);
    } catch (const FolderError& e) {
      // A folder that does not build is one error, told like the others.
      findings.push_back(
          {Severity::error, "folder", "", std::nullopt, std::nullopt, std::nullopt, e.what()});
    }
  } else {
    ShowBlock block;
    if (show.empty()) {
      block = make_builtin_show();
    } else {
      LoadedShow loaded = load_show_file(show);
      for (const std::string& warning : loaded.warnings) warn("check", warning);
      block = loaded.block;
    }
    findings = check_show(block);
  }
  const std::string report = json ? findings_as_json(findings, name, folder)
                                  : findings_as_text(findings, name, folder, all);
  std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  return !has_errors(findings);
}

}  // namespace

void add_check_command(CLI::App& app) {
  struct Arguments {
    std::vector<std::string> shows;
    bool json = false;
    bool all = false;
    bool allow_outside = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "check",
      "Check shows or show folders against every limit of the format; exit code 1 on "
      "an error in any");
  command->add_option("show", args->shows, "Show files or folders; built-in show if omitted")
      ->check(named_input());
  command->add_flag("--json", args->json, "Write the findings as JSON, an object per show");
  command->add_flag("--all", args->all,
                    "List every finding (by default findings of a kind are told once)");
  add_allow_outside_flag(*command, args->allow_outside);
  command->callback([args] {
    if (args->shows.empty()) args->shows.emplace_back();
    // Each show is told in turn; one that cannot be read is said and the others still checked.
    bool all_sound = true;
    for (const std::string& show : args->shows) {
      if (args->shows.size() == 1) {
        all_sound = check_one(show, args->json, args->all, args->allow_outside);
        continue;
      }
      try {
        all_sound = check_one(show, args->json, args->all, args->allow_outside) && all_sound;
      } catch (const std::runtime_error& e) {
        tell("check", e.what());
        all_sound = false;
      }
    }
    if (!all_sound) throw CLI::RuntimeError(1);
  });
}

}  // namespace marquee
