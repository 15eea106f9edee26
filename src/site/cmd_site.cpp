// `marquee site SHOW... -o DIR/`: the command line of site/site.hpp.
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

#include "app/commands.hpp"
#include "app/interrupt_guard.hpp"
#include "site/site.hpp"

namespace marquee {
namespace {

std::vector<RenderFormat> video_formats(const std::string& list) {
  std::vector<RenderFormat> formats;
  std::istringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    RenderFormat format{};
    if (item == "mp4") {
      format = RenderFormat::mp4;
    } else if (item == "webm") {
      format = RenderFormat::webm;
    } else if (item == "gif") {
      format = RenderFormat::gif;
    } else {
      throw OptionError("--video: '" + item + "' is not a video format (mp4, webm, gif)");
    }
    if (std::find(formats.begin(), formats.end(), format) == formats.end())
      formats.push_back(format);
  }
  if (formats.empty()) throw OptionError("--video: name one format or more: mp4, webm, gif");
  return formats;
}

}  // namespace

void add_site_command(CLI::App& app) {
  struct Arguments {
    std::vector<std::string> shows;
    std::vector<std::string> overrides;
    std::string output;
    std::string videos;
    std::string max_seconds = "60";
    std::string preview_from = "6";
    std::string preview_seconds = "3";
    std::string title = "Shows";
    int jobs = 1;
    bool force = false;
    bool plan = false, prepare = false, assemble = false;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("site", site_command_summary);
  command->add_option("show", args->shows,
                      "Show files, show folders or folders of shows; built-in show if omitted");
  command->add_option("-o,--output", args->output, "The site's folder (made when missing)")
      ->required();
  command->add_option("--video", args->videos,
                      "Videos on each show's page, with captions: mp4, webm, gif (a list)");
  command->add_option("--max-seconds", args->max_seconds,
                      "Length of the captions and videos in virtual seconds (default 60)");
  command->add_option("--preview-from", args->preview_from,
                      "Where the gallery's animated preview starts (default 6 s)");
  command->add_option("--preview-seconds", args->preview_seconds,
                      "Length of the gallery's animated preview (default 3 s)");
  command->add_option("--title", args->title, "The gallery's title (default Shows)");
  command->add_option("--set", args->overrides, "Override a byte or word field: FIELD=VALUE");
  command->add_option("-j,--jobs", args->jobs, "Shows made at a time (default 1)")
      ->check(whole_number(1, 64));
  CLI::Option* plan = command->add_flag(
      "--plan", args->plan,
      "Write the command that makes each new or changed show's files, one a line (for GNU "
      "parallel), and nothing else");
  CLI::Option* prepare = command->add_flag(
      "--prepare", args->prepare, "Make the named shows' files only, as a plan's command does");
  command
      ->add_flag("--assemble", args->assemble,
                 "Write the pages from show files made already (by a plan's commands)")
      ->excludes(plan)
      ->excludes(prepare);
  plan->excludes(prepare);
  command->add_flag("--force", args->force,
                    "Make every show's files again; write the site into a folder of other files");
  command->callback([args] {
    av_log_set_level(AV_LOG_QUIET);  // FFmpeg's failures come back as marquee's messages
    SiteOptions options;
    options.shows = args->shows;
    options.overrides = args->overrides;
    options.folder = args->output;
    if (args->output == "-")
      throw OptionError("-o: a site is a folder; it cannot go to standard output");
    if (!args->videos.empty()) options.videos = video_formats(args->videos);
    options.run_limit = seconds_option(args->max_seconds, "--max-seconds");
    if (options.run_limit == 0) {
      throw OptionError("--max-seconds: 0 leaves nothing to run; give a time above 0");
    }
    options.preview_from = seconds_option(args->preview_from, "--preview-from");
    options.preview_length = seconds_option(args->preview_seconds, "--preview-seconds");
    if (options.preview_length == 0) {
      throw OptionError("--preview-seconds: 0 leaves no preview; give a time above 0");
    }
    options.jobs = args->jobs;
    options.force = args->force;
    options.title = args->title;
    const SiteMode mode = args->plan       ? SiteMode::plan
                          : args->prepare  ? SiteMode::prepare
                          : args->assemble ? SiteMode::assemble
                                           : SiteMode::build;
    InterruptGuard guard;
    const SiteOutcome outcome = run_site(
        options, mode, [] { return interrupting_signal != 0; }, stdout);
    if (outcome.cancelled) {
      tell("site", "interrupted; the same command again goes on where it stopped");
      guard.restore();
      std::raise(interrupting_signal);
      throw CLI::RuntimeError(130);  // where the signal is ignored
    }
    if (outcome.failed > 0) throw CLI::RuntimeError(1);
  });
}

}  // namespace marquee
