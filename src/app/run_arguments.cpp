#include <algorithm>
#include <cstdio>

#include "app/commands.hpp"
#include "authoring/show_folder.hpp"
#include "media/builtin_show.hpp"
#include "media/show_file.hpp"

namespace marquee {

ShowBlock ShowSource::load() const {
  ShowBlock block;
  std::error_code error;
  if (path.empty()) {
    block = make_builtin_show();
  } else if (std::filesystem::is_directory(path, error)) {
    BuiltShow built = build_show_folder(path);
    for (const std::string& warning : built.warnings) {
      std::fprintf(stderr, "marquee: warning: %s\n", warning.c_str());
    }
    block = built.block;
  } else {
    LoadedShow loaded = load_show_file(path);
    for (const std::string& warning : loaded.warnings) {
      std::fprintf(stderr, "marquee: warning: %s\n", warning.c_str());
    }
    block = loaded.block;
  }
  for (const std::string& assignment : overrides) apply_field_override(block, assignment);
  return block;
}

void RunArguments::add_to(CLI::App& command) {
  command.add_option(
      "show", show.path,
      "Show file (DOS executable or block) or show folder; built-in show if omitted");
  command.add_option("--key-at", key_at,
                     "Press a key at this virtual time in seconds (repeatable)");
  max_seconds_option_ = command.add_option(
      "--max-seconds", max_seconds,
      "Stop the run at this virtual time (default 60 when no key is pressed)");
  command.add_option("--set", show.overrides,
                     "Override a byte or word field before the run: FIELD=VALUE (repeatable)");
}

void RunArguments::add_recording_window_to(CLI::App& command) {
  command.add_option("--from", from,
                     "Record from this virtual time on; the run gets there from power-on at full "
                     "speed, and times stay those of the whole run");
  CLI::Option* to_option =
      command.add_option("--to", to, "Stop the run and the recording at this virtual time");
  if (max_seconds_option_) to_option->excludes(max_seconds_option_);
}

HeadlessOptions RunArguments::headless(Clock default_limit_at_least) const {
  HeadlessOptions options;
  for (const std::string& k : key_at) options.key_times.push_back(parse_seconds(k, "--key-at"));
  if (!to.empty()) {
    options.run_limit = parse_seconds(to, "--to");
  } else if (!max_seconds.empty()) {
    options.run_limit = parse_seconds(max_seconds, "--max-seconds");
  } else {
    options.run_limit =
        options.key_times.empty() ? std::max(60 * second_cu, default_limit_at_least) : never_cu;
  }
  if (!from.empty()) {
    options.record_from = parse_seconds(from, "--from");
    if (options.run_limit != never_cu && options.record_from >= options.run_limit) {
      const std::string end = !to.empty()            ? "--to " + to
                              : !max_seconds.empty() ? "--max-seconds " + max_seconds
                                                     : "60 s, the default length without a key";
      throw OptionError("--from " + from + " is not before the end of the run (" + end + ")");
    }
  }
  return options;
}

const char* how_it_ended(const RunEnded& ended) {
  return ended.why == RunEnded::Why::terminated ? "the show ended" : "the time limit was reached";
}

}  // namespace marquee
