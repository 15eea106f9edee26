/*
 * Walks a tree of CLI11 commands and writes it out as a roff manual page, a bash script or a zsh
 * script. The three public functions share the helpers before them, which list commands and
 * visible options, spell option names and sort an option's value into a file, a fixed set or
 * another kind. That sorting reads the CLI11 type name, so changing how an option's type is worded
 * changes its completion. Each function returns the whole text and leaves the tree as it was.
 */
#include "app/reference.hpp"

#include <sstream>
#include <vector>

namespace marquee {
namespace {

// The filter accepts everything because, without one, CLI11 returns only the subcommands met while
// parsing, and nothing is parsed here.
std::vector<const CLI::App*> commands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The options a user sees: hidden ones (no group) and --help are left out.
std::vector<const CLI::Option*> options_of(const CLI::App& command) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : command.get_options()) {
    // The long names must be exactly "help" for an option to be dropped; one with a second long
    // name beside it would stay.
    if (option->get_group().empty() || option->get_lnames() == std::vector<std::string>{"help"}) {
      continue;
    }
    options.push_back(option);
  }
  return options;
}

// Short names come before long ones, each with its dashes. A purely positional option has neither
// and gives an empty list.
std::vector<std::string> spellings(const CLI::Option& option) {
  std::vector<std::string> names;
  for (const std::string& s : option.get_snames()) names.push_back("-" + s);
  for (const std::string& l : option.get_lnames()) names.push_back("--" + l);
  return names;
}

// roff: a leading dot or quote would be a request, a backslash an escape, a hyphen may break.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Both replacements print as the plain character: \e as a backslash, \- as a hyphen that can
    // be copied into a shell.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // \& has no width but takes the first place on the line, so ".partial" becomes "\&.partial" and
  // prints as text.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// False for a plain flag, which expects no items after it.
bool takes_value(const CLI::Option& option) {
  return option.get_items_expected_max() != 0 && option.get_type_size_max() != 0;
}

// What an option's value is, as --help shows it ("INT:0..100", "{mp4,webm}", "TIME").
std::string value_name(const CLI::Option& option) {
  std::string name = option.get_type_name();
  return name.empty() ? "VALUE" : name;
}

// The values an option takes from a fixed set ("TEXT:{auto,gpu,software}"), or none.
std::vector<std::string> choices_of(const CLI::Option& option) {
  const std::string name = option.get_type_name();
  const std::size_t open = name.find('{'), close = name.find('}');
  std::vector<std::string> values;
  // A type without a pair of braces in the right order, such as "INT:0..100", has no fixed set and
  // gives an empty list.
  if (open == std::string::npos || close == std::string::npos || close < open) return values;
  std::string value;
  // Walks the text between the braces, dropping spaces: "{auto, gpu}" pushes "auto" at the comma
  // and leaves "gpu" in `value`.
  for (const char c : name.substr(open + 1, close - open - 1)) {
    if (c == ',') {
      values.push_back(value);
      value.clear();
    } else if (c != ' ') {
      value += c;
    }
  }
  // The last value has no comma after it, so it is added here; "{}" adds nothing.
  if (!value.empty()) values.push_back(value);
  return values;
}

// A value that names a file (a plain TEXT option), as opposed to a number, a time, a rate or
// one of a set, which the option's kind names.
bool takes_file(const CLI::Option& option) {
  // The match is exact, so "TEXT:{auto,gpu}" counts as a set and not as a file.
  return option.get_type_name() == "TEXT";
}

std::string shell_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

// The app's description has to contain ": ", since the DESCRIPTION section starts after the first
// one. Text taken from the definitions mostly goes through roff; the fixed text is already escaped
// by hand.
std::string man_page(const CLI::App& app, const std::string& version) {
  std::ostringstream out;
  out << ".TH MARQUEE 1 \"\" \"marquee " << roff(version) << "\" \"User Commands\"\n"
      << ".SH NAME\nmarquee \\- play, render, check and build DOS\\-era VGA advertisement shows\n"
      << ".SH SYNOPSIS\n.B marquee\n.I COMMAND\n[\\fIOPTIONS\\fR]\n.br\n.B marquee\n"
         "[\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR]\n"
      << ".SH DESCRIPTION\n"
      << "marquee " << roff(app.get_description().substr(app.get_description().find(": ") + 2))
      << ".\n"
      << ".SH COMMANDS\n";
  for (const CLI::App* command : commands_of(app)) {
    out << ".SS " << command->get_name();
    // Positionals go into the heading of the command, in brackets, and the loop over options_of
    // skips them. This loop reads the unfiltered list.
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_positional()) out << " [" << option->get_name(true) << "]";
    }
    out << "\n" << roff(command->get_description()) << ".\n";
    for (const CLI::Option* option : options_of(*command)) {
      if (option->get_positional()) continue;
      // .TP takes the next line as the label and the one after it as the indented text, so the
      // line breaks here are part of the format.
      out << ".TP\n.B " << roff(shell_words(spellings(*option)));
      if (takes_value(*option)) out << " \\fI" << roff(value_name(*option)) << "\\fR";
      out << "\n" << roff(option->get_description()) << "\n";
    }
  }
  out << ".SH EXIT STATUS\n"
         ".TP\n0\nDone.\n"
         ".TP\n1\nThe input or the run failed: a show that cannot be read, a file that cannot "
         "be written.\n"
         ".TP\n2\nA usage error: an unknown command or option, a value out of range, a run that "
         "would produce nothing.\n"
         ".TP\n130\nInterrupted.\n"
      << ".SH FILES\nOutputs are written beside the target as \\fINAME\\fR.partial and renamed "
         "when complete; an existing output is replaced only with \\fB\\-\\-force\\fR, and "
         "\\fB\\-o \\-\\fR writes to standard output.\n"
      << ".SH SEE ALSO\nThe documentation, installed in share/doc/marquee under the prefix "
         "marquee is installed in (for example /usr/local/share/doc/marquee): command\\-line.md, "
         "show\\-folder.md, behaviour.md, archive.md, hostile\\-shows.md.\n";
  return out.str();
}

// The script offers command names for the first word. Later it picks the command's branch, which
// sets `options` and may answer at once from the previous word; otherwise a word starting with a
// dash completes to options and any other to file names.
std::string bash_completion(const CLI::App& app) {
  std::ostringstream out;
  std::vector<std::string> names;
  for (const CLI::App* command : commands_of(app)) names.push_back(command->get_name());
  out << "# bash completion for marquee, made from its option definitions\n"
      << "_marquee() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]}\n"
      << "  if [[ $COMP_CWORD -eq 1 ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"" << shell_words(names)
      << " --help --version\" -- \"$cur\"))\n"
      << "    return\n  fi\n"
      << "  local options previous=${COMP_WORDS[COMP_CWORD-1]}\n  case $command in\n";
  for (const CLI::App* command : commands_of(app)) {
    std::vector<std::string> words;
    for (const CLI::Option* option : options_of(*command)) {
      if (!option->get_positional()) {
        for (const std::string& s : spellings(*option)) words.push_back(s);
      }
    }
    // options_of left --help out, so it is put back for completion.
    words.push_back("--help");
    out << "    " << command->get_name() << ")\n"
        << "      options=\"" << shell_words(words) << "\"\n"
        << "      case $previous in\n";
    // The value of an option: one of its set, nothing to offer for a number or a time.
    for (const CLI::Option* option : options_of(*command)) {
      // An option that takes a file gets no branch, so the script runs on to its file name
      // completion at the end.
      if (option->get_positional() || !takes_value(*option) || takes_file(*option)) continue;
      std::string patterns;
      // The spellings become one shell pattern, such as -f|--format.
      for (const std::string& s : spellings(*option)) patterns += (patterns.empty() ? "" : "|") + s;
      // For a number or a time the word list is empty. The branch still returns, which keeps file
      // names from being offered as its value.
      out << "        " << patterns << ") COMPREPLY=($(compgen -W \""
          << shell_words(choices_of(*option)) << "\" -- \"$cur\")); return ;;\n";
    }
    out << "      esac ;;\n";
  }
  out << "  esac\n"
      << "  if [[ $cur == -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
      << "  else\n"
      << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "  fi\n"
      << "}\n"
      << "complete -o filenames -F _marquee marquee\n";
  return out.str();
}

// Writes an array of "name:description" entries for _describe, used for the first word, and then
// one _arguments call per command. Entries sit in single quotes in the script, so descriptions
// pass through `quoted` first.
std::string zsh_completion(const CLI::App& app) {
  const auto quoted = [](std::string text) {
    std::string out;
    // A single quote closes the shell string, adds an escaped quote and opens the string again.
    // Brackets and colons separate the parts of a zsh specification, so within a text they need a
    // backslash.
    for (char c : text) {
      if (c == '\'')
        out += "'\\''";
      else if (c == '[' || c == ']' || c == ':')
        out += std::string("\\") + c;
      else
        out += c;
    }
    return out;
  };
  std::ostringstream out;
  out << "#compdef marquee\n# zsh completion for marquee, made from its option definitions\n"
      << "_marquee() {\n"
      << "  local -a commands\n  commands=(\n";
  for (const CLI::App* command : commands_of(app)) {
    out << "    '" << command->get_name() << ":" << quoted(command->get_description()) << "'\n";
  }
  out << "  )\n"
      << "  if (( CURRENT == 2 )); then\n"
      << "    _describe command commands\n    return\n  fi\n"
      << "  case $words[2] in\n";
  for (const CLI::App* command : commands_of(app)) {
    out << "    " << command->get_name() << ")\n      _arguments \\\n";
    for (const CLI::Option* option : options_of(*command)) {
      if (option->get_positional()) continue;
      // A file, one of a set, or a number or time (told by its kind, with nothing to offer).
      std::string value;
      // The part after the option's name: ":value:(auto gpu)" for a set, ":file:_files" for a
      // file, or ":INT\:0..100: " for another kind, where the blank action shows the message and
      // offers nothing. A flag adds no such part.
      if (takes_value(*option)) {
        const std::vector<std::string> choices = choices_of(*option);
        value = !choices.empty()      ? ":value:(" + shell_words(choices) + ")"
                : takes_file(*option) ? ":file:_files"
                                      : ":" + quoted(value_name(*option)) + ": ";
      }
      // Each spelling gets a specification of its own, ending in a backslash that continues the
      // _arguments call on the next line.
      for (const std::string& s : spellings(*option)) {
        out << "        '" << s << "[" << quoted(option->get_description()) << "]" << value
            << "' \\\n";
      }
    }
    // Remaining words complete to files. This line has no backslash and so ends the call, also for
    // a command without options.
    out << "        '*:file:_files' ;;\n";
  }
  out << "  esac\n}\n_marquee \"$@\"\n";
  return out.str();
}

}  // namespace marquee
