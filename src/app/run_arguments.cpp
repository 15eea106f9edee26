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
  command.add_option("--max-seconds", max_seconds,
                     "Stop the run at this virtual time (default 60 when no key is pressed)");
  command.add_option("--set", show.overrides,
                     "Override a byte or word field before the run: FIELD=VALUE (repeatable)");
}

HeadlessOptions RunArguments::headless() const {
  HeadlessOptions options;
  for (const std::string& k : key_at) options.key_times.push_back(parse_seconds(k, "--key-at"));
  if (!max_seconds.empty()) {
    options.run_limit = parse_seconds(max_seconds, "--max-seconds");
  } else {
    options.run_limit = options.key_times.empty() ? 60 * second_cu : never_cu;
  }
  return options;
}

const char* how_it_ended(const RunEnded& ended) {
  return ended.why == RunEnded::Why::terminated ? "the show ended" : "the time limit was reached";
}

}  // namespace marquee
