/*
 * Builds the command line from a table of adders, parses it with CLI11 and maps the ways a run can
 * end to a message and an exit code. The chosen command runs inside app.parse, so its exceptions
 * reach the same handlers as the parser's own. Mistyped commands and options get a guess by edit
 * distance. Output already printed is checked by finish_standard_output, which can turn success
 * into exit code 1. Separately, run_beside replaces the process with a neighbouring executable.
 */
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>

#include "app/commands.hpp"

#ifndef MARQUEE_VERSION
#define MARQUEE_VERSION "unknown"
#endif

namespace marquee {
namespace {

// Edits between two words, for "did you mean".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row stands for the whole table: after round i, row[j] is the cost of turning the first i
  // characters of a into the first j of b. Swapped letters cost two, so "wva" against "wav" gives
  // 2.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The nearest of `names` to `word`, when it is near enough to be a slip of the keyboard.
std::string nearest(std::string_view word, const std::vector<std::string>& names) {
  std::string best;
  // Starting at 3 admits distances up to 2; the strict comparison below keeps the first of equally
  // near names.
  std::size_t best_distance = 3;
  for (const std::string& name : names) {
    // The beginning of a name counts as one edit, so "cap" finds "captions" although five letters
    // are missing.
    const std::size_t d = name.starts_with(word) && !word.empty() ? 1 : edit_distance(word, name);
    if (d < best_distance) {
      best_distance = d;
      best = name;
    }
  }
  return best;
}

std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  // With a filter CLI11 searches the registered commands; without one it returns those met in
  // parsing.
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(command->get_name());
  }
  return names;
}

// The command the user chose, for the message prefix.
std::string chosen_command(const CLI::App& app) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  return chosen.empty() ? std::string() : chosen.front()->get_name();
}

// "; did you mean --force?" for an unknown option that is a slip of the keyboard.
std::string option_guess(const CLI::App& app) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (chosen.empty()) return {};
  std::vector<std::string> names;
  for (const CLI::Option* option : chosen.front()->get_options()) {
    // An empty group is how CLI11 hides an option from the help, so hidden options are not
    // suggested.
    if (option->get_group().empty()) continue;
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  for (const std::string& word : chosen.front()->remaining()) {
    if (!word.starts_with("--")) continue;
    // An attached value is cut off first: --forse=1 is compared as --forse.
    const std::string guess = nearest(word.substr(0, word.find('=')), names);
    if (!guess.empty()) return "; did you mean " + guess + "?";
  }
  return {};
}

// Standard output is checked as any output: a full disk under `marquee info > file` is an error.
int finish_standard_output(const std::string& command) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tell(command, std::string("cannot write standard output: ") + std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

std::vector<CommandAdder> command_table(CommandAdder play, CommandAdder render,
                                        CommandAdder bundle) {
  std::vector<CommandAdder> table;
  for (CommandAdder add : {play, render}) {
    if (add) table.push_back(add);
  }
  table.insert(table.end(),
               {add_trace_command, add_frames_command, add_wav_command, add_info_command,
                add_build_command, add_extract_command, add_check_command, add_tune_command,
                add_thumbnail_command, add_captions_command});
  if (bundle) table.push_back(bundle);
  return table;
}

int run_command_line(int argc, char** argv, const std::vector<CommandAdder>& commands) {
  CLI::App app{command_line_description, "marquee"};
  app.set_version_flag("--version", std::string("marquee ") + MARQUEE_VERSION,
                       "Print the version and exit");
  app.require_subcommand(1);
  app.footer("Run 'marquee COMMAND --help' for the options of a command.");
  for (CommandAdder add : commands) add(app);
  // Without arguments the help is the answer, with exit code 0; parsing would raise an error for
  // the missing command.
  if (argc < 2) {
    std::fputs(app.help().c_str(), stdout);
    return finish_standard_output("");
  }
  const std::string first = argv[1];
  // Checked ahead of CLI11 so that a mistyped command gets a guess. A leading dash means an
  // option, which is left to the parser.
  if (!first.starts_with('-')) {
    const std::vector<std::string> names = command_names(app);
    if (std::find(names.begin(), names.end(), first) == names.end()) {
      const std::string guess = nearest(first, names);
      tell("", "unknown command '" + first + "'" +
                   (guess.empty() ? "" : "; did you mean " + guess + "?") +
                   " ('marquee --help' lists the commands)");
      return 2;
    }
  }
  try {
    // The handlers go from special to general: the help, version and RuntimeError exceptions are
    // ParseErrors in CLI11, so a ParseError handler placed first would report them as usage
    // errors.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs((app.get_subcommands().empty() ? app.help() : app.get_subcommands().front()->help())
                   .c_str(),
               stdout);
    return finish_standard_output(chosen_command(app));
  } catch (const CLI::CallForAllHelp&) {
    std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return finish_standard_output("");
  } catch (const CLI::CallForVersion& e) {
    std::puts(e.what());
    return finish_standard_output("");
  } catch (const CLI::RuntimeError& e) {
    // A command that has said what it found and only sets the exit code (check).
    finish_standard_output(chosen_command(app));
    return e.get_exit_code();
  } catch (const CLI::ParseError& e) {
    const std::string command = chosen_command(app);
    std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && !app.get_subcommands().empty()) {
      std::string extras;
      for (const std::string& word : app.get_subcommands().front()->remaining()) {
        extras += (extras.empty() ? "" : " ") + word;
      }
      what = "unknown option or argument '" + extras + "'";
    }
    tell(command, what + option_guess(app) + " ('marquee " +
                      (command.empty() ? "" : command + " ") + "--help' lists the options)");
    return 2;
  } catch (const OptionError& e) {
    tell(chosen_command(app), e.what());
    return 2;
  } catch (const std::exception& e) {
    tell(chosen_command(app), e.what());
    return 1;
  }
  return finish_standard_output(chosen_command(app));
}

void run_beside(const char* name, char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path helper =
      (error ? std::filesystem::path(argv[0]) : self).parent_path() / name;
  // A successful execv discards this process's buffers, so pending output must go out first.
  std::fflush(stdout);
  execv(helper.c_str(), argv);
  // Reached when execv failed, since on success it does not return. The message takes its command
  // from argv[1], which the caller must supply.
  tell(argv[1], std::string("cannot run ") + helper.string() + ": " + std::strerror(errno));
  std::exit(1);
}

}  // namespace marquee
