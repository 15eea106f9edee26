/*
 * Adds the play subcommand and, when it is chosen, turns the parsed arguments into LivePlayOptions
 * and plays the show in a window or as sound alone. Parsing fills a shared Arguments object, which
 * the callback reads later. The callback checks the options and loads the show, stages the trace
 * file, installs the SIGINT handler and then plays; afterwards it commits the trace, prints how
 * the run ended and picks the exit status. The handler and the callback share one flag, read once
 * playing is over.
 */
#include <SDL.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <optional>

#include "app/commands.hpp"
#include "formats/output_path.hpp"
#include "window/library_logs.hpp"
#include "window/live_play.hpp"

namespace marquee {
namespace {

// volatile sig_atomic_t is the type a signal handler may write while the interrupted code reads
// it. Nothing sets it back to 0.
volatile std::sig_atomic_t interrupted_by_signal = 0;

// SDL would turn Ctrl+C into a closed window; told apart, it ends the show the same gentle
// way (the sound fades out) and the process then says so with exit code 130.
extern "C" void close_window_on_interrupt(int) {
  interrupted_by_signal = 1;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
}

}  // namespace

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
    bool force = false;
    std::vector<std::string> screenshot;
    bool watch = false;
    std::string from;
    bool paused = false;
    bool sound_only = false;
  };
  // CLI11 keeps references to these fields and the callback runs after this function has returned,
  // so the struct lives on the heap and the callback's copy of the pointer keeps it alive.
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("play", play_command_summary);
  args->run.add_to(*command);
  // Works only after add_to() has registered --max-seconds: get_option throws for an unknown name.
  command->get_option("--max-seconds")
      ->description("Stop the run at this virtual time (default: when the show ends)");
  // The check admits 1 to 16, so a scale of 0 can only mean that none was given.
  command->add_option("--scale", args->scale, "Start with a window of N x 320 x 240 pixels")
      ->check(whole_number(1, 16));
  command->add_flag("--fullscreen", args->fullscreen, "Start in fullscreen");
  CLI::Option* mute = command->add_flag("--mute", args->mute, "No sound");
  command->add_option("--volume", args->volume, "Loudness in percent of full scale")
      ->default_val(args->volume)
      ->check(whole_number(0, 100))
      ->excludes(mute);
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
  add_force_flag(*command, args->force);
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
  command->add_flag("--sound-only", args->sound_only, "No window: only the sound")->group("");
  command->callback([args] {
    route_library_logs("play");
    LivePlayOptions options;
    if (args->sound_only && (args->mute || args->watch || !args->from.empty() || args->paused)) {
      throw OptionError(
          "--sound-only plays the sound: not with --mute, --watch, --from or --paused");
    }
    // With the error_code overload a path that cannot be examined counts as no folder and gets the
    // message below, instead of a filesystem exception.
    std::error_code error;
    if (args->watch && !std::filesystem::is_directory(args->run.show.path, error)) {
      throw OptionError("--watch needs SHOW to be a show folder, and " +
                        (args->run.show.path.empty() ? std::string("no SHOW was given")
                                                     : args->run.show.path + " is not a folder"));
    }
    if (args->watch) {
      options.watch.emplace(args->run.show.path, steady_clock_ns());
      // Loads the show again from the same arguments, overrides included. The message comes after
      // the load, so a rebuild that throws does not claim that the show starts over.
      options.rebuild = [args] {
        ShowBlock rebuilt = args->run.show.load();
        std::fprintf(stderr, "marquee play: %s changed; the show starts over\n",
                     args->run.show.path.c_str());
        return rebuilt;
      };
    }
    const ShowBlock block = args->run.show.load();
    options.run = args->run.headless();
    // Without --max-seconds the limit from headless() is replaced, so that a live show runs until
    // it ends or is stopped.
    if (args->run.max_seconds.empty()) options.run.run_limit = never_cu;
    if (!args->from.empty()) {
      options.start_at = seconds_option(args->from, "--from");
      // The start has to lie strictly before the limit: with --max-seconds 10, --from 9.5 is
      // accepted and --from 10 is refused.
      if (options.start_at >= options.run.run_limit) {
        throw OptionError("--from: " + args->from + " is not before --max-seconds " +
                          args->run.max_seconds + ", where the run stops");
      }
    }
    options.start_paused = args->paused;
    options.window.title = "marquee - " + args->run.show.display_name();
    options.window.scale = args->scale;
    options.window.fullscreen = args->fullscreen;
    // The option's check lets through three names only, so the last branch is "auto".
    options.window.renderer = args->renderer == "gpu"        ? RendererChoice::gpu
                              : args->renderer == "software" ? RendererChoice::software
                                                             : RendererChoice::automatic;
    options.mute = args->mute;
    // Percent to a fraction of full scale: 50 becomes 0.5. The divisor is a double because an
    // integer division would turn everything below 100 into 0.
    options.sound.volume = args->volume / 100.0;
    options.sound.speaker_cone = args->speaker_cone;
    if (!args->dos_screen.empty()) options.dos_screen = read_text_screen_file(args->dos_screen);
    if (!args->screenshot.empty()) {
      // Both elements exist whenever the vector is not empty, since the option is declared to take
      // exactly two values.
      options.screenshot_at = parse_seconds(args->screenshot[0], "--screenshot-at");
      options.screenshot_file = args->screenshot[1];
    }
    // Declared out here because options.trace and options.trace_descriptor borrow from the stream,
    // which must stay open for the whole run. If playing throws, commit() below is not reached.
    std::optional<StagedOutput> trace_output;
    std::optional<OutputStream> trace;
    if (!args->trace.empty()) {
      trace_output.emplace(args->trace, OutputRules{OutputKind::file, args->force, false});
      trace.emplace(trace_output->path(), trace_output->name());
      options.trace = trace->get();
      options.trace_descriptor = trace->descriptor();
    }

    LivePlayResult result;
    // Calling sigaction with a null action changes nothing and only reads the present handler.
    // With --sound-only the signal is left as it is, as there is no window to close.
    struct sigaction current {};
    // A background job's Ctrl+C stays ignored, as the shell set it.
    if (!args->sound_only && sigaction(SIGINT, nullptr, &current) == 0 &&
        current.sa_handler != SIG_IGN) {
      // The zeroed struct leaves sa_flags at 0, so SA_RESTART is off and a blocking system call
      // may return early with EINTR on Ctrl+C.
      struct sigaction action {};
      action.sa_handler = close_window_on_interrupt;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, nullptr);
    }
    // Only these two failures get advice added; other exceptions pass through unchanged.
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
    if (trace) {
      // The stream is closed first, so that the file is complete when it is committed.
      trace->close();
      trace_output->commit();
    }
    const double seconds = static_cast<double>(result.end_time) / static_cast<double>(second_cu);
    // An interruption can be noticed by the player or by the handler above; either one counts.
    result.interrupted = result.interrupted || interrupted_by_signal != 0;
    // The first match wins: a show that had already ended is reported as ended even if Ctrl+C came
    // too. The exit status is decided separately below, and there the interruption comes first,
    // with 128 + 2 = 130.
    const char* how = result.ended.why == RunEnded::Why::terminated ? "the show ended"
                      : result.interrupted                          ? "it was interrupted"
                      : result.window_closed                        ? "the window was closed"
                                                                    : "the time limit was reached";
    std::fprintf(stderr, "marquee play: %s at %.3f s (%s; %s)\n", how, seconds,
                 result.video.c_str(), result.audio.c_str());
    // Ctrl+C stops a script that plays one tune after another, as it would any other program.
    if (result.interrupted) std::exit(128 + SIGINT);
    // The process ends with the show's exit code, which the player always makes 0.
    if (result.ended.why == RunEnded::Why::terminated && result.ended.exit_code != 0) {
      // std::exit does not destroy local objects, so the trace has to be closed and committed
      // before this point.
      std::exit(result.ended.exit_code);
    }
  });
}

}  // namespace marquee
