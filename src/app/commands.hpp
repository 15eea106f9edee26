// The subcommands of `marquee`. Each lives in its own cmd_<name>.cpp and adds itself to the
// command line with add_<name>_command; it runs from its CLI11 callback after parsing, and
// reports failure by throwing an exception whose message names the file or option at fault.
// The rules all commands share are in docs/command-line.md: messages are one line starting
// "marquee COMMAND:", and the exit code is 0 done, 1 the input or the run failed, 2 a usage
// error (OptionError, a bad option or value, a run that would produce nothing), 130 interrupted.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/run_options.hpp"
#include "kit/headless_run.hpp"
#include "show/show_block.hpp"

namespace marquee {

// SHOW as the user named it, with --set overrides applied; the built-in show when empty. A
// folder is a show folder, built in memory.
struct ShowSource {
  std::string command;  // for messages
  std::string path;
  std::vector<std::string> overrides;
  ShowBlock load() const;  // throws with a message naming the file and the fault
  std::string display_name() const { return path.empty() ? "the built-in show" : path; }
};

// Options that every command that runs a show shares: SHOW, --key-at, --max-seconds, --set.
struct RunArguments {
  ShowSource show;
  std::vector<std::string> key_at;
  std::string max_seconds;
  std::string from, to;  // the recording window

  void add_to(CLI::App& command);  // also names the command for messages
  // --from and --to, for the commands that record a run (render, frames, wav, trace): the run
  // goes flat out from power-on to --from and is recorded from there to --to, which ends it as
  // --max-seconds does. Call after add_to.
  void add_recording_window_to(CLI::App& command);
  // Key times, the run limit and the recording window: without a key the run stops at --to or
  // --max-seconds, by default at 60 s or at `default_limit_at_least` if that is later.
  HeadlessOptions headless(Clock default_limit_at_least = 0) const;

 private:
  CLI::Option* max_seconds_option_ = nullptr;
};

const char* how_it_ended(const RunEnded& ended);

// "marquee COMMAND: " + text on stderr, as one line.
void tell(const std::string& command, const std::string& text);
void warn(const std::string& command, const std::string& text);

// --force, the same for every command that writes.
void add_force_flag(CLI::App& command, bool& force);

// A whole number from `lowest` to `highest`, told in plain numbers when it is not.
CLI::Validator whole_number(long long lowest, long long highest);

// Seconds as clock units, as parse_seconds, also taking a number written otherwise (1e3) and
// saying plainly when it is negative or beyond any run.
Clock seconds_option(const std::string& text, const std::string& option);

// "12.345 s"
std::string format_seconds(double seconds);

// "x.wav, 1.5 MB": the output as a summary names it, with its size when it is a file.
std::string written_output(const std::string& path);
// "1.5 MB"
std::string size_text(std::uintmax_t bytes);

void print_info(const ShowBlock& block, const std::string& name, bool fields, std::FILE* out);

// Runs the command line with the given subcommands: parses, runs the chosen one, and turns
// errors into a message on stderr and exit code 1.
using CommandAdder = void (*)(CLI::App& app);
int run_command_line(int argc, char** argv, const std::vector<CommandAdder>& commands);

// play and render run in their own executables beside marquee (marquee-play, marquee-render),
// which keeps SDL and FFmpeg out of the headless commands.
// The process becomes the executable `name` beside this one, with these arguments.
[[noreturn]] void run_beside(const char* name, char** argv);

inline constexpr const char* command_line_description =
    "marquee: plays DOS-era VGA advertisement shows on an emulated PC";
inline constexpr const char* play_command_summary =
    "Play a show in a window with sound; any key ends it (Alt+Enter: fullscreen)";
inline constexpr const char* render_command_summary =
    "Render a run to MP4 or WebM video, an animated GIF, PNG frames or WAV sound";

// The executables' one table of commands, in the order `--help` lists them: play and render
// first (each executable passes its own adder, or none where it runs them beside itself), then
// every headless command, then `bundle` (marquee-standalone has a bundle command of its own).
std::vector<CommandAdder> command_table(CommandAdder play, CommandAdder render,
                                        CommandAdder bundle);

void add_trace_command(CLI::App& app);
void add_frames_command(CLI::App& app);
void add_wav_command(CLI::App& app);
void add_render_command(CLI::App& app);
void add_info_command(CLI::App& app);
void add_play_command(CLI::App& app);
void add_build_command(CLI::App& app);
void add_extract_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_tune_command(CLI::App& app);
void add_thumbnail_command(CLI::App& app);
void add_captions_command(CLI::App& app);
void add_bundle_command(CLI::App& app);
// The same in marquee-standalone, which bundles are copies of itself.
void add_standalone_bundle_command(CLI::App& app);

}  // namespace marquee
