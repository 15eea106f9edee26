#include <cstdio>
#include <memory>
#include <span>

#include "app/commands.hpp"
#include "app/output_target.hpp"
#include "authoring/output_file.hpp"
#include "media/captions.hpp"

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
  command->add_flag("--force", args->force, "Replace an existing output");
  command->callback([args] {
    const bool to_stdout = args->output == "-";
    if (!to_stdout) check_output_file(args->output, args->force);
    const std::vector<Caption> captions =
        show_captions(args->run.show.load(), args->run.headless());
    if (captions.empty()) {
      std::fprintf(stderr,
                   "marquee captions: warning: no text crossed the window in the run; the file "
                   "holds no cues\n");
    }
    const std::string document = webvtt_document(captions);
    if (to_stdout) {
      if (std::fwrite(document.data(), 1, document.size(), stdout) != document.size() ||
          std::fflush(stdout) != 0) {
        throw std::runtime_error("cannot write standard output");
      }
      return;
    }
    write_output_file(args->output,
                      std::span(reinterpret_cast<const std::uint8_t*>(document.data()),
                                document.size()),
                      args->force);
    std::fprintf(stderr, "marquee captions: %zu cues written to %s, %s\n", captions.size(),
                 args->output.c_str(), size_text(document.size()).c_str());
  });
}

}  // namespace marquee
