#include <cstdio>
#include <memory>

#include "app/commands.hpp"
#include "kit/speaker_synth.hpp"
#include "media/wav_file.hpp"

namespace marquee {

void add_wav_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    SpeakerSynthOptions sound;
    std::string output;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command =
      app.add_subcommand("wav", "Write the PC speaker's sound of a run to a WAV file");
  args->run.add_to(*command);
  command->add_option("--rate", args->sound.sample_rate, "Sample rate in Hz (16-bit mono)")
      ->default_val(args->sound.sample_rate)
      ->check(CLI::Range(SpeakerSynth::min_sample_rate, SpeakerSynth::max_sample_rate));
  command->add_flag("--speaker-cone", args->sound.speaker_cone,
                    "Colour the sound like the small speaker of a PC case");
  command->add_option("-o,--output", args->output, "WAV file")->required();
  command->callback([args] {
    const ShowBlock block = args->run.show.load();
    const WavRecording recording =
        record_show_wav(block, args->run.headless(), args->sound, args->output);
    std::fprintf(stderr, "marquee: %.3f s of sound at %d Hz written to %s (%s)\n",
                 static_cast<double>(recording.samples) / args->sound.sample_rate,
                 args->sound.sample_rate, args->output.c_str(), how_it_ended(recording.ended));
  });
}

}  // namespace marquee
