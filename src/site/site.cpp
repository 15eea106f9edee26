#include "site/site.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands.hpp"
#include "app/info_json.hpp"
#include "app/progress.hpp"
#include "authoring/show_folder.hpp"
#include "site/site_files.hpp"
#include "site/site_pages.hpp"

namespace marquee {

namespace embedded {
extern const std::uint8_t site_css[];
extern const std::size_t site_css_size;
extern const std::uint8_t site_js[];
extern const std::size_t site_js_size;
}  // namespace embedded

namespace {

namespace fs = std::filesystem;

// Marks a folder as a site that `marquee site` made, which a later run may change.
constexpr const char* site_marker = ".marquee-site";
constexpr const char* site_marker_text = "a site made by marquee site; run it again to update it\n";

// The web player's files that every site carries: the element with its module (and the wasm
// beside it) for pages served over HTTP, and the same with the wasm inside for file://.
constexpr const char* player_files[] = {"marquee-player.js", "marquee-web.wasm",
                                        "marquee-player-single.js"};

// Bumped whenever what a show's files hold changes, so that old sites make them again.
constexpr const char* site_files_version = "2";

constexpr std::size_t id_digits = 12;

// "1 show", "2 shows"
std::string shows_text(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " show" : " shows");
}

// How the pages name the built-in show, which has no file.
constexpr const char* builtin_name = "the built-in show";

bool lower_extension_is_show(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".exe" || extension == ".blk" || extension == ".bin";
}

void expand_folder(const fs::path& folder, std::vector<std::string>& out) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  for (const fs::path& entry : entries) {
    if (entry.filename().string().starts_with(".")) continue;
    std::error_code error;
    if (fs::is_directory(entry, error)) {
      if (fs::exists(entry / site_marker, error)) continue;  // a site, perhaps this one
      if (fs::exists(entry / show_file_name, error)) {
        out.push_back(entry.string());
      } else {
        expand_folder(entry, out);
      }
    } else if (lower_extension_is_show(entry)) {
      out.push_back(entry.string());
    }
  }
}

std::string shell_quoted(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=./:,@%") == std::string::npos) {
    return word;
  }
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fs::path program_folder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// The `marquee` of the plan's commands: the name alone when it is the one on PATH, so that the
// commands also run on other machines, else its full path.
std::string marquee_command() {
  const fs::path beside = program_folder() / "marquee";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    std::error_code error;
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / "marquee";
    if (end > at && fs::equivalent(candidate, beside, error)) return "marquee";
    at = end + 1;
  }
  return shell_quoted(beside.string());
}

// The output folder, made when missing and marked as a site; refused when it is a file or a
// folder with other files in it (unless forced).
void prepare_site_folder(const SiteOptions& options) {
  const fs::path& folder = options.folder;
  std::error_code error;
  const std::string name = folder.string();
  if (fs::exists(folder, error) && !fs::is_directory(folder, error)) {
    throw OptionError("-o " + name + ": a site is a folder, and this is a file");
  }
  if (!fs::exists(folder, error)) {
    if (!fs::create_directory(folder, error) && !fs::is_directory(folder)) {
      throw std::runtime_error("cannot make the folder " + name + ": " + error.message());
    }
  } else if (!fs::exists(folder / site_marker, error) && !options.force &&
             !fs::is_empty(folder, error)) {
    throw std::runtime_error(name +
                             " holds files and is not a site that marquee site made "
                             "(--force writes the site among them)");
  }
  fs::create_directories(folder / "shows", error);
  if (error)
    throw std::runtime_error("cannot make " + (folder / "shows").string() + ": " + error.message());
  if (!fs::exists(folder / site_marker, error))
    write_text_file(folder / site_marker, site_marker_text);
}

// ---- the shows --------------------------------------------------------------------------------

struct SiteEntry {
  std::string id;
  ShowBlock block;
  PageShow page;
  bool current = false;  // its files are there, made with these options
  std::string error;     // making them failed
};

struct Collected {
  std::vector<CatalogueShow> catalogue;  // in the order named
  std::vector<SiteEntry> entries;        // by the first name's order
  std::vector<BrokenShow> broken;
};

std::time_t modified_time(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  std::time_t newest = status.st_mtime;
  std::error_code error;
  if (S_ISDIR(status.st_mode)) {
    // A folder is as new as its newest file.
    for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
      struct stat inner {};
      if (::stat(entry.path().c_str(), &inner) == 0 && S_ISREG(inner.st_mode)) {
        newest = std::max(newest, static_cast<std::time_t>(inner.st_mtime));
      }
    }
  }
  return newest;
}

Collected collect(const SiteOptions& options) {
  Collected collected;
  std::map<std::string, std::size_t> by_sha;
  std::set<std::string> ids;
  std::vector<std::string> files = expand_site_shows(options.shows);
  if (files.empty() && options.shows.empty()) files.emplace_back();  // the built-in show
  for (const std::string& file : files) {
    CatalogueShow show = catalogue_show(file, options.overrides);
    if (!show.block) {
      collected.broken.push_back({file, show.error});
    } else {
      const auto [at, added] = by_sha.emplace(show.sha256, collected.entries.size());
      if (added) {
        SiteEntry entry;
        // Two shows whose digests begin alike (one pair in 2^48) keep them whole.
        entry.id = show.sha256.substr(0, id_digits);
        if (!ids.insert(entry.id).second) entry.id = show.sha256;
        entry.block = *show.block;
        entry.page.id = entry.id;
        entry.page.catalogue_line = show.line;
        collected.entries.push_back(std::move(entry));
      }
      FoundName name;
      name.file = file.empty() ? builtin_name : file;
      name.modified = file.empty() ? 0 : modified_time(file);
      collected.entries[at->second].page.names.push_back(name);
    }
    collected.catalogue.push_back(std::move(show));
  }
  return collected;
}

// A file name that every host serves and every address holds as it is: letters, digits, ".",
// "-" and "_", anything else as "_".
std::string url_safe(std::string name) {
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (!(std::isalnum(b) && b < 0x80) && c != '.' && c != '-' && c != '_') c = '_';
  }
  return name;
}

// Each name's file as found, in the show's files/ folder: a file as it is, a folder as a zip of
// it, the built-in show as its block. Names that would collide get a number.
void put_found_files(const SiteOptions& options, SiteEntry& entry) {
  const fs::path dir = options.folder / "shows" / entry.id / site_file::found;
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot make " + dir.string() + ": " + error.message());
  std::set<std::string> taken;
  for (FoundName& name : entry.page.names) {
    const bool builtin = name.file == builtin_name;
    const bool folder = !builtin && fs::is_directory(name.file, error);
    fs::path base = builtin ? fs::path("builtin.blk") : fs::path(name.file);
    while (base.has_relative_path() && !base.has_filename()) base = base.parent_path();
    std::string stem = url_safe(folder ? base.filename().string() : base.stem().string());
    std::string extension = folder ? ".zip" : url_safe(base.extension().string());
    if (stem.empty() || stem == "." || stem == "..") stem = "show";
    std::string download = stem + extension;
    for (int n = 2; !taken.insert(download).second; ++n) {
      download = stem + "-" + std::to_string(n) + extension;
    }
    name.download = download;
    const fs::path target = dir / download;
    if (builtin) {
      put_file(target, as_text(std::span(entry.block.image()).subspan(ShowBlock::first_field)));
    } else if (folder) {
      const fs::path zip = target.string() + ".zip.partial";
      write_zip(zip, folder_entries(name.file));
      const std::vector<std::uint8_t> bytes = read_file_bytes(zip);
      fs::remove(zip, error);
      put_file(target, as_text(bytes));
    } else {
      put_file(target, as_text(read_file_bytes(name.file)));
    }
  }
  // The files of names the show no longer has.
  std::vector<fs::path> gone;
  for (const auto& item : fs::directory_iterator(dir, error)) {
    if (!taken.count(item.path().filename().string())) gone.push_back(item.path());
  }
  for (const fs::path& path : gone) fs::remove_all(path, error);
}

// Removes what belongs to shows no longer named: their folders under shows/, and what a run that
// was killed left half made.
void remove_stale(const SiteOptions& options, const std::vector<SiteEntry>& entries) {
  std::set<std::string> ids;
  for (const SiteEntry& entry : entries) ids.insert(entry.id);
  std::error_code error;
  std::vector<fs::path> stale;
  for (const auto& item : fs::directory_iterator(options.folder / "shows", error)) {
    const std::string name = item.path().filename().string();
    if (!ids.count(name)) stale.push_back(item.path());
  }
  for (const fs::path& path : stale) fs::remove_all(path, error);
}

// ---- making the shows' files -------------------------------------------------------------------

struct WorkBoard {
  std::mutex mutex;
  std::size_t next = 0, finished = 0, failed = 0;
  std::vector<std::string> failures_to_tell;
};

// Makes the files of every entry in `work`, `options.jobs` at a time, with a progress line on a
// terminal; failures are told as they come and kept in the entry.
void make_files(const SiteOptions& options, std::vector<SiteEntry*>& work,
                const std::function<bool()>& cancelled) {
  if (work.empty()) return;
  WorkBoard board;
  auto worker = [&] {
    for (;;) {
      SiteEntry* entry = nullptr;
      {
        std::lock_guard lock(board.mutex);
        if (board.next == work.size() || cancelled()) return;
        entry = work[board.next++];
      }
      std::string error;
      try {
        make_show_files(entry->block, options, options.folder / "shows" / entry->id, cancelled);
      } catch (const RenderCancelled&) {
        return;
      } catch (const std::exception& e) {
        error = e.what();
      }
      std::lock_guard lock(board.mutex);
      ++board.finished;
      entry->current = error.empty();
      entry->error = error;
      if (!error.empty()) {
        ++board.failed;
        board.failures_to_tell.push_back(entry->page.names.front().file + ": " + error);
      }
    }
  };
  std::vector<std::thread> workers;
  const int count = std::clamp<int>(options.jobs, 1, static_cast<int>(work.size()));
  for (int i = 0; i < count; ++i) workers.emplace_back(worker);
  const bool shown = isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  bool drawn = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> failures;
    std::size_t finished, failed;
    {
      std::lock_guard lock(board.mutex);
      failures = std::exchange(board.failures_to_tell, {});
      finished = board.finished;
      failed = board.failed;
    }
    if (drawn && !failures.empty()) std::fputs("\r\x1b[K", stderr);
    for (const std::string& failure : failures) tell("site", failure);
    const bool done = finished == work.size() || cancelled();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (shown && !done && elapsed >= 1) {
      const double fraction = static_cast<double>(finished) / static_cast<double>(work.size());
      std::fprintf(
          stderr, "\r%s\x1b[K",
          batch_line("site", finished, work.size(), failed, fraction, elapsed, terminal_width())
              .c_str());
      std::fflush(stderr);
      drawn = true;
    }
    if (done) break;
  }
  for (std::thread& thread : workers) thread.join();
  if (drawn) std::fputs("\r\x1b[K", stderr);
}

// ---- assembling -------------------------------------------------------------------------------

void write_assets(const SiteOptions& options, const fs::path& player) {
  put_file(options.folder / "site.css",
           as_text(std::span(embedded::site_css, embedded::site_css_size)));
  put_file(options.folder / "site.js",
           as_text(std::span(embedded::site_js, embedded::site_js_size)));
  for (const char* name : player_files) {
    put_file(options.folder / name, as_text(read_file_bytes(player / name)));
  }
}

void write_catalogue(const SiteOptions& options, const std::vector<CatalogueShow>& catalogue) {
  std::string text;
  for (const CatalogueShow& show : catalogue) text += show.line + "\n";
  put_file(options.folder / "catalogue.jsonl", text);
}

}  // namespace

std::vector<std::string> expand_site_shows(const std::vector<std::string>& named) {
  std::vector<std::string> out;
  for (const std::string& name : named) {
    std::error_code error;
    if (fs::is_directory(name, error) && !fs::exists(fs::path(name) / show_file_name, error)) {
      expand_folder(name, out);
    } else {
      out.push_back(name);  // a file, a show folder, or what does not exist (told as broken)
    }
  }
  return out;
}

fs::path find_web_player_files() {
  const fs::path here = program_folder();
  const std::vector<fs::path> places = {here / ".." / "share" / "marquee" / "web",
                                        here / ".." / "web"};
  for (const fs::path& place : places) {
    std::error_code error;
    bool complete = true;
    for (const char* name : player_files)
      complete = complete && fs::is_regular_file(place / name, error);
    if (complete) return fs::weakly_canonical(place, error);
  }
  throw std::runtime_error(
      "the web player's files (marquee-player.js, marquee-web.wasm, "
      "marquee-player-single.js) are in neither " +
      fs::weakly_canonical(places[0]).string() + " nor " +
      fs::weakly_canonical(places[1]).string() +
      "; build them with 'make web', or install marquee with them");
}

std::string site_work_key(const SiteOptions& options) {
  std::string key = "marquee site files " + std::string(site_files_version) + "\n";
  key += "run " + std::to_string(options.run_limit) + "\npreview " +
         std::to_string(options.preview_from) + " " + std::to_string(options.preview_length) + "\n";
  key += "videos";
  for (const RenderFormat format : options.videos)
    key += std::string(" ") + render_format_name(format);
  return key + "\n";
}

std::vector<std::string> site_work_arguments(const SiteOptions& options) {
  auto seconds = [](Clock t) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9f",
                  static_cast<double>(t) / static_cast<double>(second_cu));
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
  };
  std::vector<std::string> words = {"--max-seconds",     seconds(options.run_limit),
                                    "--preview-from",    seconds(options.preview_from),
                                    "--preview-seconds", seconds(options.preview_length)};
  if (!options.videos.empty()) {
    std::string list;
    for (const RenderFormat format : options.videos) {
      list += (list.empty() ? "" : ",") + std::string(render_format_name(format));
    }
    words.insert(words.end(), {"--video", list});
  }
  for (const std::string& assignment : options.overrides) {
    words.insert(words.end(), {"--set", assignment});
  }
  return words;
}

SiteOutcome run_site(const SiteOptions& options, SiteMode mode,
                     const std::function<bool()>& cancelled, std::FILE* plan_out) {
  const fs::path player =
      mode == SiteMode::build || mode == SiteMode::assemble ? find_web_player_files() : fs::path();
  prepare_site_folder(options);
  Collected collected = collect(options);
  const std::string key = site_work_key(options);
  std::vector<SiteEntry*> work;
  for (SiteEntry& entry : collected.entries) {
    entry.current = !options.force && show_files_current(options.folder / "shows" / entry.id, key);
    if (!entry.current) work.push_back(&entry);
  }

  SiteOutcome outcome;
  outcome.failed = static_cast<int>(collected.broken.size());
  for (const BrokenShow& broken : collected.broken) tell("site", broken.error);

  if (mode == SiteMode::plan) {
    std::string options_words;
    for (const std::string& word : site_work_arguments(options))
      options_words += " " + shell_quoted(word);
    for (const SiteEntry* entry : work) {
      const std::string& show = entry->page.names.front().file;
      std::fprintf(plan_out, "%s site --prepare%s -o %s%s\n", marquee_command().c_str(),
                   show == builtin_name ? "" : (" " + shell_quoted(show)).c_str(),
                   shell_quoted(options.folder.string()).c_str(), options_words.c_str());
    }
    std::fflush(plan_out);
    tell("site", "files to make: " + shows_text(work.size()) + " of " +
                     std::to_string(collected.entries.size()) +
                     "; run the plan's commands, then 'marquee site --assemble' with the same "
                     "shows and options");
    return outcome;
  }
  if (mode == SiteMode::assemble) {
    if (!work.empty()) {
      throw std::runtime_error(
          shows_text(work.size()) + (work.size() == 1 ? " has" : " have") +
          " no files made with these options (the first: " + work.front()->page.names.front().file +
          " in " + (options.folder / "shows" / work.front()->id).string() +
          "); run the commands of 'marquee site --plan' first");
    }
  } else {
    make_files(options, work, cancelled);
    if (cancelled()) {
      outcome.cancelled = true;
      return outcome;
    }
  }
  std::size_t made = 0;
  for (const SiteEntry* entry : work) {
    if (entry->current) ++made;
    if (!entry->error.empty()) ++outcome.failed;
  }
  if (mode == SiteMode::prepare) {
    tell("site", "files made for " + shows_text(made) + ", " +
                     std::to_string(collected.entries.size() - work.size()) + " up to date, in " +
                     (options.folder / "shows").string());
    return outcome;
  }

  // The pages list the shows that have their files, by name.
  std::vector<SiteEntry*> listed;
  for (SiteEntry& entry : collected.entries) {
    if (entry.current) {
      listed.push_back(&entry);
    } else {
      collected.broken.push_back({entry.page.names.front().file, entry.error});
    }
  }
  auto name_of = [](const SiteEntry* e) { return shown_name(e->page.names.front().file); };
  std::stable_sort(listed.begin(), listed.end(),
                   [&](const SiteEntry* a, const SiteEntry* b) { return name_of(a) < name_of(b); });
  std::vector<PageShow> pages;
  for (SiteEntry* entry : listed) {
    put_found_files(options, *entry);
    pages.push_back(entry->page);
  }
  remove_stale(options, collected.entries);
  write_assets(options, player);
  write_catalogue(options, collected.catalogue);
  write_site_pages(options, pages, collected.broken);
  std::string summary = shows_text(pages.size()) + " (" + std::to_string(made) + " made, " +
                        std::to_string(pages.size() - made) + " unchanged";
  if (outcome.failed) summary += ", " + std::to_string(outcome.failed) + " failed";
  tell("site", summary + ") written to " + options.folder.string() + "; open " +
                   (options.folder / "index.html").string());
  return outcome;
}

}  // namespace marquee
