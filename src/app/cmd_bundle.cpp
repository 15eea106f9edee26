/*
 * Writes a bundle, a copy of the one-file marquee program with a show added, or with --extract
 * takes the show block back out of one. Both public functions register the same command through
 * add_bundle and differ only in which executable is copied. The callback settles the extract case
 * first and returns; otherwise it loads the show, finds the base program, joins the two, sets the
 * execute bits and commits.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "app/commands.hpp"
#include "showfiles/bundle.hpp"
#include "formats/output_path.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": read error");
  return bytes;
}

// The one-file build of marquee that bundles are copies of: this program itself when it is
// that build (a bundle included), else marquee-standalone beside it.
fs::path standalone_executable(bool running_standalone) {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("cannot find the running program: " + error.message());
  // For a program at /usr/bin/marquee this gives /usr/bin/marquee-standalone. The link is resolved
  // first, so the folder is that of the real file and not of a symlink used to start it.
  return running_standalone ? self : self.parent_path() / "marquee-standalone";
}

void add_bundle(CLI::App& app, bool running_standalone) {
  struct Arguments {
    ShowSource show;
    std::string extract;
    std::string output;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "bundle", "Write a Linux executable that plays SHOW: marquee with SHOW as its built-in show");
  args->show.command = command->get_name();
  CLI::Option* show =
      command->add_option("show", args->show.path, "Show file or folder; built-in show if omitted");
  command
      ->add_option("--extract", args->extract,
                   "Write the show block that the bundle NAME carries instead")
      ->excludes(show);
  command->add_option("--set", args->show.overrides, "Override a byte or word field: FIELD=VALUE");
  command
      ->add_option("-o,--output", args->output,
                   "The executable to write (with --extract: the block, - for standard output)")
      ->required();
  add_force_flag(*command, args->force);
  command->callback([args, running_standalone] {
    // Extraction needs neither a show to load nor the standalone program, and it is the one form
    // that may write to standard output.
    if (!args->extract.empty()) {
      const std::vector<std::uint8_t> bundle = read_whole_file(args->extract);
      const auto block = bundled_show(bundle);
      if (!block) throw std::runtime_error(args->extract + ": not a bundle (it carries no show)");
      write_output_file(args->output, *block, args->force);
      if (!names_standard_output(args->output)) {
        tell("bundle",
             "the show of " + args->extract + " written to " + written_output(args->output));
      }
      return;
    }
    // Refused before any output is staged: the execute permission set below needs a file.
    if (names_standard_output(args->output)) {
      throw OptionError("-o -: a bundle is an executable file; name one");
    }
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    const ShowBlock block = args->show.load();
    const fs::path base = standalone_executable(running_standalone);
    // With an error code the test returns false for a missing file instead of throwing, so the
    // message below can say which program is needed. The code itself is not read.
    std::error_code missing;
    if (!fs::is_regular_file(base, missing)) {
      throw std::runtime_error("cannot make a bundle: " + base.string() +
                               ", the program that bundles are copies of, is missing (it is "
                               "built and installed beside marquee)");
    }
    const std::vector<std::uint8_t> executable = read_whole_file(base);
    const auto image = block.image();
    const std::vector<std::uint8_t> bundle =
        bundle_executable(executable, std::span(image).subspan(ShowBlock::first_field));
    write_whole_file(output.path(), bundle, output.name());
    std::error_code error;
    // Adds the execute bits and leaves the others alone, so 0644 becomes 0755. Done before the
    // commit, so that the file is already executable when it is put in place.
    fs::permissions(output.path(),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    if (error) {
      throw std::runtime_error("cannot make " + args->output + " executable: " + error.message());
    }
    output.commit();
    tell("bundle", args->show.display_name() + " written to " + written_output(args->output) +
                       " (run it to play the show)");
  });
}

}  // namespace

// The ordinary program copies marquee-standalone from its own folder; the standalone one below
// copies itself, even when it is already a bundle.
void add_bundle_command(CLI::App& app) {
  add_bundle(app, false);
}

void add_standalone_bundle_command(CLI::App& app) {
  add_bundle(app, true);
}

}  // namespace marquee
