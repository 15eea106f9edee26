/*
 * Turns the arguments that commands share into a loaded show and the options of a headless run,
 * and formats the times, sizes and messages printed around it. The options are bound to the fields
 * of RunArguments first, CLI11 fills these while it parses, and only then can load() and
 * headless() read them. Times stay text until headless() converts them through seconds_option, so
 * its errors can quote what was typed. A bad time ends in an OptionError, while doubts about a
 * show only reach stderr as warnings.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/commands.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "formats/output_path.hpp"
#include "kit/message_line.hpp"
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {
namespace {

// Beyond this many check errors a file is more likely something else than a damaged show.
constexpr std::size_t errors_of_a_stranger = 16;

// Any 128,464 bytes load; a file that breaks the format everywhere still plays (hostile shows
// must play safely), but the user hears that it is probably not a show.
void warn_when_not_a_show(const ShowSource& source, const ShowBlock& block) {
  std::size_t errors = 0;
  for (const Finding& finding : check_show(block)) {
    if (finding.severity == Severity::error) ++errors;
  }
  // The show is loaded either way: 15 errors pass silently here, 16 give one warning.
  if (errors >= errors_of_a_stranger) {
    warn(source.command, source.path + " does not look like a show ('marquee check' finds " +
                             std::to_string(errors) + " errors)");
  }
}

}  // namespace

void tell(const std::string& command, const std::string& text) {
  const std::string line = message_line(command, text) + '\n';
  // The newline is joined on first so that the whole line goes out in one call, and the length is
  // passed so that a '%' in a path prints as it is.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void warn(const std::string& command, const std::string& text) {
  tell(command, "warning: " + text);
}

ShowBlock ShowSource::load() const {
  ShowBlock block;
  std::error_code error;
  // The error code keeps is_directory from throwing: a path that cannot be looked up counts as no
  // folder and goes on to load_show_file.
  if (path.empty()) {
    block = make_builtin_show();
  } else if (std::filesystem::is_directory(path, error)) {
    BuiltShow built = build_show_folder(path);
    for (const std::string& warning : built.warnings) warn(command, warning);
    block = built.block;
  } else {
    LoadedShow loaded = load_show_file(path);
    for (const std::string& warning : loaded.warnings) warn(command, warning);
    block = loaded.block;
    warn_when_not_a_show(*this, block);
  }
  // Overrides come last and in the order given, so of two for one field the later stays, and the
  // check above judges the file as stored.
  for (const std::string& assignment : overrides) apply_field_override(block, assignment);
  return block;
}

// CLI11 keeps references to these fields, so this object must stay in place until parsing is over.
void RunArguments::add_to(CLI::App& command) {
  show.command = command.get_name();
  command.add_option(
      "show", show.path,
      "Show file (DOS executable or block) or show folder; built-in show if omitted");
  command.add_option("--key-at", key_at,
                     "Press a key at this virtual time in seconds (repeatable)");
  max_seconds_option_ =
      command.add_option("--max-seconds", max_seconds,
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
  // The exclusion needs the option that add_to stored, so add_to has to run first.
  if (max_seconds_option_) to_option->excludes(max_seconds_option_);
}

HeadlessOptions RunArguments::headless(Clock default_limit_at_least) const {
  HeadlessOptions options;
  // key_times[i] comes from key_at[i]; the check further down relies on this to quote the key as
  // typed.
  for (const std::string& k : key_at) options.key_times.push_back(seconds_option(k, "--key-at"));
  if (!max_seconds.empty() || !to.empty()) {
    // --to is --max-seconds by another name, for the recording window.
    const std::string limit_name = to.empty() ? "--max-seconds" : "--to";
    const std::string& limit = to.empty() ? max_seconds : to;
    options.run_limit = seconds_option(limit, limit_name);
    // Times round down to clock units, so a tiny time above 0 can end up here too.
    if (options.run_limit == 0) {
      throw OptionError(limit_name + ": 0 leaves nothing to run; give a time above 0");
    }
    // A key after the end of the run would never be pressed.
    for (std::size_t i = 0; i < options.key_times.size(); ++i) {
      if (options.key_times[i] >= options.run_limit) {
        throw OptionError("--key-at " + key_at[i] + " is not before " + limit_name + " " + limit +
                          "; the key would never be pressed");
      }
    }
  } else {
    // Without a key or a limit the run lasts 60 seconds, or longer if the caller asks for more;
    // with a key and no limit it has no time limit at all.
    options.run_limit =
        options.key_times.empty() ? std::max(60 * second_cu, default_limit_at_least) : never_cu;
  }
  if (!from.empty()) {
    options.record_from = seconds_option(from, "--from");
    // Equal times are refused as well: --from 30 with --to 30 would leave nothing to record.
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

void add_force_flag(CLI::App& command, bool& force) {
  command.add_flag("--force", force, "Replace an existing output");
}

CLI::Validator whole_number(long long lowest, long long highest) {
  const std::string range = std::to_string(lowest) + ".." + std::to_string(highest);
  // The lambda captures by value because the validator is used after this function has returned.
  // An empty string accepts the text; anything else is the error shown.
  return CLI::Validator(
      [lowest, highest, range](std::string& text) -> std::string {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
        // reject a good number.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno == ERANGE) {
          return "'" + text + "' is not a whole number (" + range + ")";
        }
        if (value < lowest || value > highest) return text + " is outside " + range;
        return {};
      },
      range);
}

Clock seconds_option(const std::string& text, const std::string& option) {
  constexpr double longest = 100'000'000;  // about three years: beyond any run
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod only sorts the input here. "1:30" stops at the colon and "inf" is not finite, so
  // neither counts as a number and both go on to parse_seconds, which takes the first and refuses
  // the second.
  const bool number = !text.empty() && *end == '\0' && std::isfinite(value);
  if (number && value < 0) throw OptionError(option + ": " + text + " is below 0 seconds");
  if (number && value > longest) {
    throw OptionError(option + ": " + text + " is beyond the longest run, 100000000 seconds");
  }
  // parse_seconds knows no exponents or hex, so "1e2" is rewritten as "100.000000000". Plain
  // decimals skip this and keep their digits exact. The range checks above bound the text to 19
  // characters.
  if (number && text.find_first_of("eExXpP") != std::string::npos) {
    char plain[64];
    std::snprintf(plain, sizeof plain, "%.9f", value);
    return parse_seconds(plain, option);
  }
  return parse_seconds(text, option);
}

std::string format_seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::string size_text(std::uintmax_t size) {
  const double bytes = static_cast<double>(size);
  char text[32];
  // Units are decimal: 999 gives "999 bytes" and 1500000 gives "1.5 MB".
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%ju bytes", size);
  } else if (bytes < 1e6) {
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  } else if (bytes < 1e9) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  }
  return text;
}

std::string written_output(const std::string& path) {
  const std::string name = output_name(path);
  struct stat status {};
  // Standard output, a folder, a pipe or a path that cannot be read has no file size to tell, so
  // the name stands alone.
  if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return name;
  return name + ", " + size_text(static_cast<std::uintmax_t>(status.st_size));
}

}  // namespace marquee
