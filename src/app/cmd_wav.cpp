/*
 * Adds the wav subcommand, which runs a show without a window and records the PC speaker's sound
 * to a 16-bit mono WAV file. The callback stages the output, loads the show and passes both to
 * record_show_wav, with an observer that moves the progress line while the run goes on.
 */
#include <cstdio>
#include <memory>

#include "app/commands.hpp"
#include "app/progress.hpp"
#include "formats/output_path.hpp"
#include "kit/speaker_synth.hpp"
#include "formats/wav_file.hpp"

namespace marquee {

void add_wav_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    SpeakerSynthOptions sound;
    std::string output;
    bool force = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("wav", "Write the PC speaker's sound of a run to a WAV file");
  args->run.add_to(*command);
  args->run.add_recording_window_to(*command);
  // The synthesizer's own limits bound the option, and its default rate is the one shown in the
  // help.
  command->add_option("--rate", args->sound.sample_rate, "Sample rate in Hz (16-bit mono)")
      ->default_val(args->sound.sample_rate)
      ->check(whole_number(SpeakerSynth::min_sample_rate, SpeakerSynth::max_sample_rate));
  command->add_flag("--speaker-cone", args->sound.speaker_cone,
                    "Colour the sound like the small speaker of a PC case");
  command->add_option("-o,--output", args->output, "WAV file, or - for standard output")
      ->required();
  add_force_flag(*command, args->force);
  command->callback([args] {
    const HeadlessOptions run = args->run.headless();
    StagedOutput output(args->output, {OutputKind::file, args->force, false});
    const ShowBlock block = args->run.show.load();
    ProgressLine progress("wav", run.run_limit);
    ProgressObserver watcher(progress);
    // The staged output is handed over whole, and no commit follows here.
    const WavRecording recording = record_show_wav(block, run, args->sound, output, &watcher);
    progress.clear();
    // The length comes from the samples recorded, not from the run limit: 441,000 samples at
    // 44,100 Hz are 10 s. The cast keeps the fraction of a second.
    tell("wav", format_seconds(static_cast<double>(recording.samples) / args->sound.sample_rate) +
                    " of sound at " + std::to_string(args->sound.sample_rate) + " Hz written to " +
                    written_output(args->output) + " (" + how_it_ended(recording.ended) + ")");
  });
}

}  // namespace marquee
