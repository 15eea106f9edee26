#include "app/reference.hpp"

#include <sstream>
#include <vector>

namespace marquee {
namespace {

std::vector<const CLI::App*> commands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The options a user sees: hidden ones (no group) and --help are left out.
std::vector<const CLI::Option*> options_of(const CLI::App& command) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : command.get_options()) {
    if (option->get_group().empty() || option->get_lnames() == std::vector<std::string>{"help"}) {
      continue;
    }
    options.push_back(option);
  }
  return options;
}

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
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

bool takes_value(const CLI::Option& option) {
  return option.get_items_expected_max() != 0 && option.get_type_size_max() != 0;
}

std::string shell_words(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

}  // namespace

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
    for (const CLI::Option* option : command->get_options()) {
      if (option->get_positional()) out << " [" << option->get_name(true) << "]";
    }
    out << "\n" << roff(command->get_description()) << ".\n";
    for (const CLI::Option* option : options_of(*command)) {
      if (option->get_positional()) continue;
      out << ".TP\n.B " << roff(shell_words(spellings(*option)));
      if (takes_value(*option)) out << " \\fIVALUE\\fR";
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
      << ".SH SEE ALSO\nThe documentation in the source tree: docs/command-line.md, "
         "docs/show-folder.md, docs/behaviour.md.\n";
  return out.str();
}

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
      << "  local options\n  case $command in\n";
  for (const CLI::App* command : commands_of(app)) {
    std::vector<std::string> words;
    for (const CLI::Option* option : options_of(*command)) {
      if (!option->get_positional()) {
        for (const std::string& s : spellings(*option)) words.push_back(s);
      }
    }
    words.push_back("--help");
    out << "    " << command->get_name() << ") options=\"" << shell_words(words) << "\" ;;\n";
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

std::string zsh_completion(const CLI::App& app) {
  const auto quoted = [](std::string text) {
    std::string out;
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
      for (const std::string& s : spellings(*option)) {
        out << "        '" << s << "[" << quoted(option->get_description()) << "]"
            << (takes_value(*option) ? ":value:_files" : "") << "' \\\n";
      }
    }
    out << "        '*:file:_files' ;;\n";
  }
  out << "  esac\n}\n_marquee \"$@\"\n";
  return out.str();
}

}  // namespace marquee
