#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/commands.hpp"
#include "window/live_play.hpp"

namespace marquee {

void add_play_command(CLI::App& app) {
  struct Arguments {
    RunArguments run;
    int scale = 0;
    bool fullscreen = false;
    bool mute = false;
    int volume = 50;
    bool speaker_cone = false;
    std::string renderer = "auto";
    std::string dos_screen;
    std::string trace;
    std::vector<std::string> screenshot;
    bool watch = false;
    std::string from;
    bool paused = false;
    bool sound_only = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("play", play_command_summary);
  args->run.add_to(*command);
  command->get_option("--max-seconds")
      ->description("Stop the run at this virtual time (default: when the show ends)");
  command->add_option("--scale", args->scale, "Start with a window of N x 320 x 240 pixels")
      ->check(CLI::Range(1, 16));
  command->add_flag("--fullscreen", args->fullscreen, "Start in fullscreen");
  command->add_flag("--mute", args->mute, "No sound");
  command->add_option("--volume", args->volume, "Loudness in percent of full scale")
      ->default_val(args->volume)
      ->check(CLI::Range(0, 100));
  command->add_flag("--speaker-cone", args->speaker_cone,
                    "Colour the sound like the small speaker of a PC case");
  command
      ->add_option("--renderer", args->renderer,
                   "How to scale: gpu, software, or auto (the GPU unless its GL draws on "
                   "the CPU)")
      ->check(CLI::IsMember({"auto", "gpu", "software"}))
      ->default_val(args->renderer);
  command->add_option("--dos-screen", args->dos_screen,
                      "Text file (UTF-8 or code page 437) shown as the DOS screen before the show");
  command->add_option(
      "--trace", args->trace,
      "Also write the machine trace of the run to FILE (with --watch: of each run in turn)");
  command->add_flag("--watch", args->watch,
                    "SHOW is a show folder: rebuild it and start over whenever its files change");
  command->add_option("--from", args->from,
                      "Start at this virtual time in seconds, showing what 'marquee frames --at' "
                      "shows there (the run gets there from power-on, flat out)");
  command->add_flag("--paused", args->paused,
                    "Start paused: the next key or the play button goes on (Pause pauses)");
  // For the end-to-end test: what the window presents at a virtual time.
  command->add_option("--screenshot-at", args->screenshot, "SECONDS FILE")->expected(2)->group("");
  // For `marquee tune --play`: the sound without a window, in this executable that has SDL.
  command->add_flag("--sound-only", args->sound_only, "No window: only the sound")
      ->excludes("--mute")
      ->excludes("--watch")
      ->excludes("--from")
      ->excludes("--paused")
      ->group("");
  command->callback([args] {
    LivePlayOptions options;
    std::error_code error;
    if (args->watch && !std::filesystem::is_directory(args->run.show.path, error)) {
      throw OptionError("--watch needs SHOW to be a show folder, and " +
                        (args->run.show.path.empty() ? std::string("no SHOW was given")
                                                     : args->run.show.path + " is not a folder"));
    }
    if (args->watch) {
      options.watch.emplace(args->run.show.path, steady_clock_ns());
      options.rebuild = [args] {
        ShowBlock rebuilt = args->run.show.load();
        std::fprintf(stderr, "marquee: %s changed; the show starts over\n",
                     args->run.show.path.c_str());
        return rebuilt;
      };
    }
    const ShowBlock block = args->run.show.load();
    options.run = args->run.headless();
    if (args->run.max_seconds.empty()) options.run.run_limit = never_cu;
    if (!args->from.empty()) {
      options.start_at = parse_seconds(args->from, "--from");
      if (options.start_at >= options.run.run_limit) {
        throw OptionError("--from: " + args->from + " is not before --max-seconds " +
                          args->run.max_seconds + ", where the run stops");
      }
    }
    options.start_paused = args->paused;
    options.window.title = "marquee - " + args->run.show.display_name();
    options.window.scale = args->scale;
    options.window.fullscreen = args->fullscreen;
    options.window.renderer = args->renderer == "gpu"        ? RendererChoice::gpu
                              : args->renderer == "software" ? RendererChoice::software
                                                             : RendererChoice::automatic;
    options.mute = args->mute;
    options.sound.volume = args->volume / 100.0;
    options.sound.speaker_cone = args->speaker_cone;
    if (!args->dos_screen.empty()) options.dos_screen = read_text_screen_file(args->dos_screen);
    if (!args->screenshot.empty()) {
      options.screenshot_at = parse_seconds(args->screenshot[0], "--screenshot-at");
      options.screenshot_file = args->screenshot[1];
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace(nullptr, &std::fclose);
    if (!args->trace.empty()) {
      trace.reset(std::fopen(args->trace.c_str(), "w"));
      if (!trace) throw OptionError(args->trace + ": cannot be written");
      options.trace = trace.get();
    }

    LivePlayResult result;
    try {
      result = args->sound_only ? play_sound_only(block, options) : play_live(block, options);
    } catch (const SoundUnavailable& e) {
      throw std::runtime_error(std::string(e.what()) +
                               ": hearing it needs a sound device. Without one, write the sound "
                               "to a file instead with --wav FILE.wav");
    } catch (const DisplayUnavailable& e) {
      throw std::runtime_error(
          std::string(e.what()) +
          ": 'marquee play' needs an X11 or Wayland display. Without one, render the show "
          "instead: 'marquee frames [SHOW] --every 35 -o DIR' writes its frames as PNG images "
          "and 'marquee wav [SHOW] -o FILE.wav' its sound");
    }
    if (trace && std::fclose(trace.release()) != 0) {
      throw OptionError(args->trace + ": write error");
    }
    const double seconds = static_cast<double>(result.end_time) / static_cast<double>(second_cu);
    const char* how = result.ended.why == RunEnded::Why::terminated ? "the show ended"
                      : result.window_closed                        ? "the window was closed"
                      : result.interrupted                          ? "it was interrupted"
                                                                    : "the time limit was reached";
    std::fprintf(stderr, "marquee: %s at %.3f s (%s; %s)\n", how, seconds, result.video.c_str(),
                 result.audio.c_str());
    // Ctrl+C stops a script that plays one tune after another, as it would any other program.
    if (result.interrupted) std::exit(128 + SIGINT);
    // The process ends with the show's exit code, which the player always makes 0.
    if (result.ended.why == RunEnded::Why::terminated && result.ended.exit_code != 0) {
      std::exit(result.ended.exit_code);
    }
  });
}

}  // namespace marquee
