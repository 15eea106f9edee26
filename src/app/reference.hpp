// The manual page and the shell completions, made at build time from the same CLI11 option
// definitions the commands parse with, so that they cannot drift from the program.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace marquee {

std::string man_page(const CLI::App& app, const std::string& version);
std::string bash_completion(const CLI::App& app);
std::string zsh_completion(const CLI::App& app);

}  // namespace marquee
