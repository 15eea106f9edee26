#include <cstdio>
#include <memory>

#include "app/commands.hpp"
#include "kit/trace_writer.hpp"

namespace marquee {

void add_trace_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::string output;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("trace", "Write the machine trace of a run (JSON lines)");
  args->run.add_to(*command);
  command->add_option("-o,--output", args->output, "Trace file, or - for standard output")
      ->required();
  command->callback([args] {
    const ShowBlock block = args->run.show.load();
    const HeadlessOptions options = args->run.headless();
    const std::string& output = args->output;
    std::FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "w");
    if (!out) throw OptionError(output + ": cannot be written");
    RunEnded ended;
    {
      TraceWriter trace(out);
      ended = run_headless(block, options, &trace);
    }
    if (out != stdout && std::fclose(out) != 0) throw OptionError(output + ": write error");
    if (output != "-") {
      std::fprintf(stderr, "marquee: trace written to %s (%s)\n", output.c_str(),
                   how_it_ended(ended));
    }
  });
}

}  // namespace marquee
