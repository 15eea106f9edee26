/*
 * Registers the build command, which turns a show folder into a show block or into a player
 * executable that carries it. Parsing fills a shared argument record; the callback then stages the
 * output, builds the folder, reports warnings, notes and check findings, and writes the bytes. The
 * commit comes last, so an exception on the way leaves the output uncommitted.
 */
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "app/commands.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "formats/output_path.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {
namespace {

// A copy of the executable `base` with the block from its origin on at 0x1230. The base's
// first 0x123A bytes are kept (the last 10 belong to the player's code), everything after
// them is the block, and the header's size fields are set to the new length, so that DOS
// loads the whole block.
std::vector<std::uint8_t> executable_with(const std::string& base, const ShowBlock& block) {
  std::ifstream in(base, std::ios::binary);
  if (!in) throw std::runtime_error(base + ": cannot be opened");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const std::size_t first_field_at = exe_block_origin + ShowBlock::first_field;
  // The size is tested first, so that the two signature bytes exist when they are read.
  if (bytes.size() < 2 || bytes[0] != 'M' || bytes[1] != 'Z') {
    throw std::runtime_error(base + ": not a DOS executable (no \"MZ\" at its start)");
  }
  if (bytes.size() < first_field_at) {
    throw std::runtime_error(base + ": " + std::to_string(bytes.size()) +
                             " bytes; a player executable reaches at least to the block's first "
                             "field at " +
                             std::to_string(first_field_at));
  }
  // The check above guarantees at least this many bytes, so the resize only cuts off the old block
  // and never pads with zeros.
  bytes.resize(first_field_at);
  const auto image = block.image();
  // Starting at first_field puts each field at exe_block_origin plus its offset in the image, the
  // place it had in the base.
  bytes.insert(bytes.end(), image.begin() + ShowBlock::first_field, image.end());
  const std::size_t size = bytes.size();
  // The MZ header counts 512-byte pages, rounded up, and the bytes used in the last one, where 0
  // means a full page. A length of 5000 gives 10 pages and 392 bytes, stored low byte first as
  // 0x88, 0x01.
  const std::size_t last_page = size % 512, pages = (size + 511) / 512;
  bytes[2] = static_cast<std::uint8_t>(last_page);
  bytes[3] = static_cast<std::uint8_t>(last_page >> 8);
  bytes[4] = static_cast<std::uint8_t>(pages);
  bytes[5] = static_cast<std::uint8_t>(pages >> 8);
  return bytes;
}

}  // namespace

void add_build_command(CLI::App& app) {
  struct Arguments {
    std::string folder, output, exe, fit;
    bool force = false;
  };
  // Shared because the options write into it and the callback reads it during parsing, after this
  // function has returned.
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("build", "Build a show from its folder (see docs/show-folder.md)");
  command->add_option("folder", args->folder, "The show folder, holding show.toml")->required();
  command
      ->add_option("-o,--output", args->output,
                   "The show block (or executable) to write; - for standard output")
      ->required();
  command->add_option("--exe", args->exe,
                      "Write the block into a copy of this player executable instead");
  command
      ->add_option("--fit", args->fit,
                   "Resize a picture of another size than 320 x 200: cover, contain or stretch "
                   "(where show.toml's [picture] gives no fit)")
      ->check(CLI::IsMember({"cover", "contain", "stretch"}));
  add_force_flag(*command, args->force);
  command->callback([args] {
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    FolderOptions options;
    // Without --fit the default of FolderOptions stays in force.
    if (!args->fit.empty()) options.fit = parse_picture_fit(args->fit);
    BuiltShow built = build_show_folder(args->folder, options);
    for (const std::string& warning : built.warnings) warn("build", warning);
    for (const std::string& note : built.notes) tell("build", note);
    // The build takes the folder as it stands; what check finds is told, not refused.
    const std::vector<Finding> findings = check_show(built.block, &built.sources);
    if (!findings.empty()) {
      // The last argument is what check passes without --all, so findings of a kind are told once.
      std::fputs(findings_as_text(findings, args->folder, built.sources.folder, false).c_str(),
                 stderr);
    }
    std::vector<std::uint8_t> bytes;
    if (!args->exe.empty()) {
      bytes = executable_with(args->exe, built.block);
    } else {
      const auto image = built.block.image();
      // A block file starts at the first field; the image bytes before it are left out.
      bytes.assign(image.begin() + ShowBlock::first_field, image.end());
    }
    write_whole_file(output.path(), bytes, output.name());
    output.commit();
    if (args->output != "-") tell("build", "show written to " + written_output(args->output));
  });
}

}  // namespace marquee
