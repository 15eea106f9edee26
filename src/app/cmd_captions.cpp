/*
 * Registers the captions command, which runs a show headless and writes its scrolling text as a
 * WebVTT document. The callback loads the show, settles the run options and stages the output
 * before the run, so bad arguments surface before that work is done.
 */
#include <memory>
#include <span>

#include "app/commands.hpp"
#include "archive/captions.hpp"
#include "formats/output_path.hpp"

namespace marquee {

void add_captions_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::string output;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "captions", "Write WebVTT captions of the scrolling text, timed to when it is on screen");
  args->run.add_to(*command);
  command->add_option("-o,--output", args->output, "WebVTT file (.vtt), or - for standard output")
      ->required();
  add_force_flag(*command, args->force);
  command->callback([args] {
    const ShowBlock block = args->run.show.load();
    const HeadlessOptions run = args->run.headless();
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    const std::vector<Caption> captions = show_captions(block, run);
    // Only a warning: the document is still written and committed, without cues.
    if (captions.empty()) {
      warn("captions", "no text crossed the window in the run; the file holds no cues");
    }
    const std::string document = webvtt_document(captions);
    // The span only views the characters of the document, which must therefore live until the
    // write returns.
    write_whole_file(
        output.path(),
        std::span(reinterpret_cast<const std::uint8_t*>(document.data()), document.size()),
        output.name());
    output.commit();
    if (!names_standard_output(args->output)) {
      tell("captions",
           std::to_string(captions.size()) + " cues written to " + written_output(args->output));
    }
  });
}

}  // namespace marquee
