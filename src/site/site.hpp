// `marquee site SHOW... -o DIR/`: a static web site of shows that any static host, or file://,
// serves as it is: a gallery (index.html) with a search over the shows' text, one page per show
// with the player, its text, its catalogue fields and downloads, and the data behind them
// (catalogue.jsonl, search-index.json).
//
// A show's files (poster, preview, captions, block, show folder, videos) are a pure function of
// its block and the site's options, kept in shows/ID/ (ID: the first 12 hex digits of the
// block's SHA-256) with the key of those options. A run makes only those whose key is missing
// or different and removes the folders of shows no longer named; the pages are written anew
// every run. The files can also be made elsewhere: --plan writes the command that makes each
// show's files, --prepare is that command, and --assemble writes the pages from what they made.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine/clock.hpp"
#include "video/render.hpp"

namespace marquee {

struct SiteOptions {
  std::vector<std::string> shows;      // as named: files, show folders, folders of shows
  std::vector<std::string> overrides;  // --set, for every show
  std::filesystem::path folder;
  std::vector<RenderFormat> videos;  // --video: rendered videos on each show's page
  Clock run_limit = 60 * second_cu;  // of the captions and the videos
  Clock preview_from = 6 * second_cu;
  Clock preview_length = 3 * second_cu;
  int jobs = 1;
  bool force = false;  // make every show's files again; write into a folder that is no site
  std::string title = "Shows";
};

enum class SiteMode {
  build,     // make what is missing, then the pages
  plan,      // write the command of each show whose files are missing, one a line
  prepare,   // make the named shows' files only
  assemble,  // the pages, from files made already
};

struct SiteOutcome {
  int failed = 0;  // shows that did not load or whose files could not be made
  bool cancelled = false;
};

// The shows named, in order: files as they are, a show folder (one with show.toml) as one show,
// and in any other folder its show folders and its files named *.exe, *.blk or *.bin (any case),
// by name, with those of its subfolders.
std::vector<std::string> expand_site_shows(const std::vector<std::string>& named);

// Where the files of the web player are: beside the installed program in
// ../share/marquee/web, or in the build tree's web/ when run from it. Throws with what to do
// when neither holds them.
std::filesystem::path find_web_player_files();

// The key of the options a show's files depend on, as stored beside them.
std::string site_work_key(const SiteOptions& options);

// The options of --prepare that give the same files, as command-line words.
std::vector<std::string> site_work_arguments(const SiteOptions& options);

SiteOutcome run_site(const SiteOptions& options, SiteMode mode,
                     const std::function<bool()>& cancelled, std::FILE* plan_out);

}  // namespace marquee
