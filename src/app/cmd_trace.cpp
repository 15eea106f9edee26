/*
 * Adds the trace subcommand, which runs a show without a window and writes its machine trace as
 * JSON lines. One run feeds two observers, the trace writer and the progress line, through a
 * fan-out; the stream is closed and the output committed afterwards.
 */
#include <cstdio>
#include <memory>

#include "app/commands.hpp"
#include "app/progress.hpp"
#include "formats/output_path.hpp"
#include "kit/trace_writer.hpp"

namespace marquee {

void add_trace_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    std::string output;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("trace", "Write the machine trace of a run (JSON lines)");
  args->run.add_to(*command);
  args->run.add_recording_window_to(*command);
  command->add_option("-o,--output", args->output, "Trace file, or - for standard output")
      ->required();
  add_force_flag(*command, args->force);
  command->callback([args] {
    const HeadlessOptions options = args->run.headless();
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    const ShowBlock block = args->run.show.load();
    OutputStream stream(output.path(), output.name());
    RunEnded ended;
    {
      // The inner scope destroys the observers, and with them the writer that uses the stream,
      // before the stream is closed below.
      TraceWriter trace(stream.get(), options.record_from);
      ProgressLine progress("trace", options.run_limit);
      ProgressObserver watcher(progress);
      ObserverFanOut both({&trace, &watcher});
      ended = run_headless(block, options, &both);
    }
    stream.close();
    output.commit();
    // With "-" the trace itself went to standard output, so no file is reported.
    if (args->output != "-") {
      tell("trace",
           "trace written to " + written_output(args->output) + " (" + how_it_ended(ended) + ")");
    }
  });
}

}  // namespace marquee
