/*
 * Writes the HTML pages and the search index of a site from shows whose files are made already.
 * write_site_pages first turns each show's catalogue line into a ShowFacts, then builds each
 * show's page, the index of words and the gallery from these. Shows and facts run in parallel:
 * position i means the same show in both, in the gallery's cards and in the index. Text from a
 * show or a file name goes through html_escape on its way into a page, and the pages are written
 * by put_file, so unchanged ones are left alone. The word functions serve both the index and the
 * guess of a text's language.
 */
#include "site/site_pages.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "app/commands.hpp"
#include "kit/cp437.hpp"
#include "kit/message_line.hpp"
#include "site/site_files.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- words ------------------------------------------------------------------------------------

// The next code point of `text` from `at`; an invalid byte is taken as itself (the transcript is
// valid UTF-8, this only keeps a fault from reading past the end).
char32_t next_code_point(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The lead byte's top bits give the length, and 0x7F >> length keeps its payload bits. For C3 A9
  // the length is 2, C3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9, "é". A sequence cut off by the
  // end of the text yields its lead byte alone and moves on by one.
  const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 4;
  if (at + length > text.size() || length == 1) return byte(at++);
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  at += length;
  return c;
}

// Undoes next_code_point: 0xE9 becomes C3 A9 again. Three bytes are the longest form written,
// which is enough because text_words passes only word characters, none above 0x3FF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Letters and digits among what code page 437 can show: ASCII, Latin-1's and Latin Extended's
// letters, Greek. site.js matches words with the same classes.
bool word_character(char32_t c) {
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin-1 letters.
  // Anything not listed ends a word, the apostrophe and the hyphen included. A change here must be
  // made in site.js too, or searches miss words that the index holds.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == 0xAA ||
         c == 0xB5 || c == 0xBA || (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7) ||
         (c >= 0x370 && c <= 0x3FF);
}

// Capitals to small letters, one character at a time, as String.toLowerCase does for each of
// them alone (which site.js does, so that a final sigma stays a sigma).
char32_t small_letter(char32_t c) {
  // In these ranges a small letter lies 0x20 above its capital: "É" 0xC9 becomes 0xE9. 0xD7 is a
  // sign, not a letter, 0xDF is already small and so lies outside the range, and 0x3A2 is
  // unassigned.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)) {
    return c + 0x20;
  }
  return c;
}

// ---- HTML ---------------------------------------------------------------------------------

// `t` in UTC, as strftime writes it with `format`.
std::string utc_time(std::time_t t, const char* format) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  // The longest format used here, the full date and time, takes 20 characters and the closing
  // null. A longer one must still fit, as strftime leaves the array undefined when it does not.
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

// "fade_in" as "fade in", "wipe_rows_top_down" as "rows top down".
std::string effect_words(const json& effect) {
  std::string name = effect.value("name", "");
  for (const char* prefix : {"wipe_", "opening_"}) {
    // The names "wipe_instant" and "opening_instant" keep their prefix, since "instant" alone
    // would not say which effect is meant.
    if (name.starts_with(prefix) && name != std::string(prefix) + "instant") {
      name.erase(0, std::string(prefix).size());
    }
  }
  std::replace(name.begin(), name.end(), '_', ' ');
  if (effect.value("beyond_table", false))
    name += " (number " + std::to_string(effect.value("number", 0)) + ")";
  return name;
}

std::string tune_words(const json& tune) {
  const unsigned notes = tune.value("notes", 0u);
  if (notes == 0) return "no tune";
  const double seconds = tune.value("seconds", 0.0);
  char text[48];
  std::snprintf(text, sizeof text, seconds < 10 ? "a tune of %.1f s" : "a tune of %.0f s", seconds);
  return text;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", which is two bytes,
// counts as one character.
std::size_t characters(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The first words of the text, for alt text and descriptions.
std::string first_words(const std::string& transcript, std::size_t count = 12) {
  std::string out;
  std::size_t words = 0, at = 0;
  while (at < transcript.size() && words < count) {
    // Without a further space find gives npos, and min turns that into the end of the text. Runs
    // of spaces give empty stretches, which do not count as words.
    const std::size_t end = std::min(transcript.find(' ', at), transcript.size());
    if (end > at) {
      out += (out.empty() ? "" : " ") + transcript.substr(at, end - at);
      ++words;
    }
    at = end + 1;
  }
  // After the last word `at` is one past the size, so a text of exactly `count` words gets no
  // ellipsis.
  if (at < transcript.size()) out += " …";
  return out.empty() ? "A show with no text" : out;
}

std::string page_head(const std::string& title, const std::string& root, const std::string& extra) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
         html_escape(title) + "</title>\n<link rel=\"stylesheet\" href=\"" + root +
         "site.css\">\n<script src=\"" + root + "site.js\" defer></script>\n" + extra + "</head>\n";
}

// Worked out once per show and used by its page, its card in the gallery and the search index.
struct ShowFacts {
  json info;
  std::string name;  // the first name's file name
  std::string transcript;
  std::string summary;  // length, effects and tune in a word
  bool tune = false;
  std::string language;  // guessed, or ""
};

// Needs at least one name in `show.names`, as the first becomes the title. A catalogue line that
// is not valid JSON makes json::parse throw, which ends the writing of the pages.
ShowFacts facts_of(const PageShow& show) {
  ShowFacts facts;
  facts.info = json::parse(show.catalogue_line);
  facts.name = shown_name(show.names.front().file);
  facts.transcript = facts.info.value("transcript", "");
  const json& effects = facts.info["effects"];
  facts.tune = facts.info["tune"].value("notes", 0u) > 0;
  facts.language = guess_language(facts.transcript);
  facts.summary = thousands(characters(facts.transcript)) + " characters · " +
                  effect_words(effects["entrance"]) + ", " + effect_words(effects["exit"]) + " · " +
                  tune_words(facts.info["tune"]);
  return facts;
}

// Each language by its own name, as a visitor who reads it looks for it.
std::string language_name(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"en", "English"}, {"de", "Deutsch"},  {"fr", "Français"},
      {"es", "Español"}, {"it", "Italiano"}, {"nl", "Nederlands"}};
  // A code without an entry is shown as it is, so a language added to guess_language still
  // appears, but by its code until it is named here.
  const auto at = names.find(code);
  return at == names.end() ? code : at->second;
}

// Only `name` is escaped. `value` goes in as markup, so that it can hold a <code> element, and
// callers must escape any text of the show in it.
std::string row(const std::string& name, const std::string& value) {
  return "<tr><th scope=\"row\">" + html_escape(name) + "</th><td>" + value + "</td></tr>\n";
}

// The catalogue fields as a person reads them.
std::string catalogue_table(const json& info, const std::string& language) {
  // `info` is const, so [] requires the key to be there: the effects, cycling, scroller, tune and
  // findings must all be present. Fields read with value() may be missing and then show their
  // default.
  std::string rows;
  rows += row("SHA-256", "<code>" + html_escape(info.value("sha256", "")) + "</code>");
  rows += row("Kind", html_escape(info.value("kind", "")));
  const json& effects = info["effects"];
  rows += row("Opening effect", html_escape(effect_words(effects["opening"])));
  rows += row("Entrance effect", html_escape(effect_words(effects["entrance"])));
  rows += row("Exit effect", html_escape(effect_words(effects["exit"])));
  std::string cycling;
  // One phrase for each range, joined with semicolons. A range with first 16, last 31, direction
  // "toward_first" and delay 2 reads "16–31 toward first every 2 frames".
  for (const json& range : info["cycling"]) {
    cycling += (cycling.empty() ? "" : "; ") + std::to_string(range.value("first", 0)) + "–" +
               std::to_string(range.value("last", 0)) + " toward " +
               (range.value("direction", "") == "toward_first" ? "first" : "last") + " every " +
               std::to_string(range.value("delay", 0)) + " frames";
  }
  rows += row("Colour cycling", cycling.empty() ? "none" : html_escape(cycling));
  const json& scroller = info["scroller"];
  rows += row("Text band", "row " + std::to_string(scroller.value("band_row", 0)) + ", bounce " +
                               html_escape(scroller.value("bounce", "")) + ", window " +
                               std::to_string(scroller.value("window_left", 0)) + "–" +
                               std::to_string(scroller.value("window_right", 0)) + ", " +
                               std::to_string(scroller.value("step", 0)) + " pixels a frame");
  rows += row("Font", std::to_string(scroller.value("font", 0)) +
                          (scroller.value("double_height", false) ? ", double height" : ""));
  const json& tune = info["tune"];
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", tune.value("seconds", 0.0));
  rows +=
      row("Tune", tune.value("notes", 0u) == 0
                      ? std::string("none")
                      : thousands(tune.value("notes", 0u)) + " notes, " + seconds + " s a loop, " +
                            (tune.value("playing_at_start", false) ? "playing from the start"
                                                                   : "off at the start"));
  rows += row("Text", thousands(info.value("text_bytes", 0u)) + " bytes");
  rows +=
      row("Language", language.empty() ? std::string("not guessed (too few words of one language)")
                                       : language_name(language) + " (guessed from its words)");
  const json& findings = info["findings"];
  rows += row("Check", std::to_string(findings.value("errors", 0)) + " errors, " +
                           std::to_string(findings.value("warnings", 0)) + " warnings");
  return "<table class=\"catalogue\">\n<caption>What <code>marquee info --json</code> "
         "says</caption>\n" +
         rows + "</table>\n";
}

// `sums`: the show's SHA256SUMS, for the files made with it; the others are read.
std::string download_item(const std::string& href, const std::string& label,
                          const std::string& what, const fs::path& file,
                          const std::map<std::string, std::string>& sums) {
  std::error_code error;
  const auto bytes = fs::file_size(file, error);
  std::string sha;
  // The sums are keyed by plain file names, so an href such as "files/NAME" is not found there and
  // that file is read and hashed each time the page is built. A file that cannot be measured is
  // still listed, without its size.
  if (const auto known = sums.find(href); known != sums.end()) {
    sha = known->second;
  } else if (!error) {
    sha = sha256_hex(read_file_bytes(file));
  }
  return "<li><a href=\"" + html_escape(href) + "\" download>" + html_escape(label) + "</a> " +
         html_escape(what) + (error ? "" : ", " + size_text(bytes)) +
         (sha.empty() ? "" : "<br><span class=\"sha\">SHA-256 <code>" + sha + "</code></span>") +
         "</li>\n";
}

// Builds the page as one string, in the order a visitor sees it. It reads the show's folder for
// sizes and digests, so the files must be in place before it is called, though it writes nothing
// itself.
std::string show_page(const SiteOptions& options, const PageShow& show, const ShowFacts& facts) {
  const fs::path dir = options.folder / "shows" / show.id;
  const std::map<std::string, std::string> sums = read_sums(dir);
  std::string also;
  // Starts at 1 because the first name is the heading; the others are the same show found under
  // other names.
  for (std::size_t i = 1; i < show.names.size(); ++i) {
    also += (also.empty() ? "" : ", ") + ("<code>" + html_escape(show.names[i].file) + "</code>");
  }
  const std::string alt = html_escape(first_words(facts.transcript));
  std::string html = page_head(facts.name + " — " + options.title, "../../", "");
  html += "<body class=\"show-page\">\n<header>\n<nav><a href=\"../../index.html\">← " +
          html_escape(options.title) + "</a></nav>\n<h1>" + html_escape(facts.name) + "</h1>\n";
  html += "<p class=\"facts\">" + html_escape(facts.summary) + "</p>\n";
  if (!also.empty()) html += "<p class=\"also\">Also found as " + also + "</p>\n";
  html += "</header>\n<main>\n";
  // The player goes here (site.js); the poster stands in for it until it has loaded, and for
  // browsers without scripts.
  html += "<div class=\"player\" data-src=\"" + std::string(site_file::block) + "\" data-data=\"" +
          site_file::show_data + "\" data-poster=\"" + site_file::poster + "\" data-name=\"" +
          html_escape(facts.name) + "\">\n<img src=\"" + site_file::poster + "\" alt=\"" + alt +
          "\" width=\"640\" height=\"480\">\n</div>\n";
  html +=
      "<noscript><p class=\"hint\">The player needs JavaScript; the downloads below do "
      "not.</p></noscript>\n";
  html +=
      "<p class=\"hint\">Any key ends the show, as on the PC; the player's buttons pause it, "
      "turn the sound on and show it full screen.</p>\n";
  html += "<section>\n<h2>Text</h2>\n<p class=\"transcript\">" +
          (facts.transcript.empty() ? std::string("(none)") : html_escape(facts.transcript)) +
          "</p>\n</section>\n";
  // A GIF cannot be a source of a <video> element. When GIF is the only format asked for, the
  // whole section is left out, and the file appears among the downloads only.
  const bool playable = std::any_of(options.videos.begin(), options.videos.end(),
                                    [](RenderFormat f) { return f != RenderFormat::gif; });
  if (playable) {
    html += "<section>\n<h2>Video</h2>\n<video controls preload=\"metadata\" poster=\"" +
            std::string(site_file::poster) + "\" width=\"640\" height=\"480\">\n";
    for (const RenderFormat format : options.videos) {
      if (format == RenderFormat::gif) continue;
      html += "<source src=\"" + site_video_name(format) + "\" type=\"video/" +
              render_format_name(format) + "\">\n";
    }
    // The captions were made with the same run limit as the videos, so one track fits every
    // source.
    html += "<track kind=\"captions\" srclang=\"en\" label=\"Captions\" src=\"" +
            std::string(site_file::captions) + "\" default>\n</video>\n</section>\n";
  }
  html += "<section>\n<h2>Downloads</h2>\n<ul class=\"downloads\">\n";
  // Each name has its own copy under files/, so a show found twice offers both. These are the
  // items that download_item has to hash itself.
  for (const FoundName& name : show.names) {
    const std::string href = std::string(site_file::found) + "/" + name.download;
    html += download_item(
        href, name.download,
        fs::is_directory(name.file) ? "the show folder as found" : "the show file as found",
        dir / site_file::found / name.download, sums);
  }
  html += download_item(site_file::block, site_file::block, "the show's block (128,464 bytes)",
                        dir / site_file::block, sums);
  html += download_item(site_file::show_folder, site_file::show_folder,
                        "the show as a folder to edit and build (marquee extract)",
                        dir / site_file::show_folder, sums);
  html += download_item(site_file::captions, site_file::captions, "captions of the text (WebVTT)",
                        dir / site_file::captions, sums);
  // All formats are listed here, GIF included, unlike in the video section above.
  for (const RenderFormat format : options.videos) {
    html += download_item(site_video_name(format), site_video_name(format), "a rendered video",
                          dir / site_video_name(format), sums);
  }
  html += "</ul>\n</section>\n<section>\n<h2>Catalogue</h2>\n" +
          catalogue_table(facts.info, facts.language) + "</section>\n</main>\n</body>\n</html>\n";
  return html;
}

// `facts` must have an entry for each of `shows`, in the same order, as both are read with one
// index. Shows that could not be read come after the others, as cards without a link.
std::string gallery_page(const SiteOptions& options, const std::vector<PageShow>& shows,
                         const std::vector<ShowFacts>& facts,
                         const std::vector<BrokenShow>& broken) {
  std::string html =
      page_head(options.title, "", "<script src=\"search-index.js\" defer></script>\n");
  html += "<body class=\"gallery\">\n<header>\n<h1>" + html_escape(options.title) + "</h1>\n";
  html +=
      "<form class=\"controls\" role=\"search\" action=\"#\">\n"
      "<label>Search the text <input type=\"search\" id=\"search\" name=\"q\" "
      "autocomplete=\"off\" placeholder=\"words of the text\"></label>\n"
      "<label>Sort by <select id=\"sort\" name=\"sort\">"
      "<option value=\"name\">name</option>"
      "<option value=\"newest\">date, newest first</option>"
      "<option value=\"oldest\">date, oldest first</option></select></label>\n"
      "<label><input type=\"checkbox\" id=\"with-tune\" name=\"tune\"> with a tune</label>\n";
  // A set gives each code once and in alphabetical order, so the menu does not depend on the order
  // of the shows.
  std::set<std::string> languages;
  for (const ShowFacts& f : facts) {
    if (!f.language.empty()) languages.insert(f.language);
  }
  // Only the languages that some text makes plain; none where no text does.
  if (!languages.empty()) {
    html +=
        "<label>Language <select id=\"language\" name=\"language\"><option value=\"\">any"
        "</option>";
    for (const std::string& code : languages) {
      html += "<option value=\"" + code + "\">" + html_escape(language_name(code)) + "</option>";
    }
    html += "</select></label>\n";
  }
  html += "</form>\n";
  // Readable and unreadable shows are counted apart, as in "1 show, 2 not readable". The second
  // part is left out when there are none.
  html += "<p id=\"count\" aria-live=\"polite\">" + thousands(shows.size()) +
          (shows.size() == 1 ? " show" : " shows") +
          (broken.empty() ? "" : ", " + thousands(broken.size()) + " not readable") + "</p>\n";
  html += "</header>\n<main>\n<ul class=\"cards\" id=\"cards\">\n";
  for (std::size_t i = 0; i < shows.size(); ++i) {
    const PageShow& show = shows[i];
    const ShowFacts& f = facts[i];
    // A show found under several names takes the earliest of their times.
    std::time_t oldest = show.names.front().modified;
    for (const FoundName& name : show.names) oldest = std::min(oldest, name.modified);
    const std::string base = "shows/" + show.id + "/";
    // data-index is the show's position in `shows`, the same number that search_index stores for
    // its words. The two must be built from the same list in the same order, or a search would
    // pick the wrong cards.
    html += "<li class=\"card\" data-index=\"" + std::to_string(i) + "\" data-name=\"" +
            html_escape(f.name) + "\" data-date=\"" + utc_time(oldest, "%Y-%m-%dT%H:%M:%SZ") +
            "\" data-tune=\"" + (f.tune ? "1" : "0") + "\" data-language=\"" + f.language +
            "\">\n<a href=\"" + base + "index.html\">";
    // A browser set to reduce motion takes the still picture in place of the moving GIF. Lazy
    // loading puts off the pictures that are far from view, which matters in a long gallery.
    html += "<picture><source srcset=\"" + base + site_file::still +
            "\" media=\"(prefers-reduced-motion: reduce)\"><img src=\"" + base +
            site_file::preview + "\" alt=\"" + html_escape(first_words(f.transcript)) +
            "\" width=\"320\" height=\"240\" loading=\"lazy\"></picture>";
    html += "<span class=\"name\">" + html_escape(f.name) + "</span></a>\n";
    html += "<span class=\"facts\">" + html_escape(f.summary) + "</span>\n";
    // The built-in show has no file, and no date.
    if (oldest != 0) {
      html += "<time datetime=\"" + utc_time(oldest, "%Y-%m-%dT%H:%M:%SZ") + "\">" +
              utc_time(oldest, "%Y-%m-%d") + "</time>\n";
    }
    html += "</li>\n";
  }
  for (const BrokenShow& b : broken) {
    // No data-index here: these shows have no text and no entry in the search index. The other
    // data attributes are present but empty or 0.
    html += "<li class=\"card broken\" data-name=\"" + html_escape(shown_name(b.file)) +
            "\" data-date=\"\" data-tune=\"0\" data-language=\"\">\n<span class=\"name\">" +
            html_escape(shown_name(b.file)) + "</span>\n<span class=\"error\">" +
            html_escape(b.error) + "</span>\n</li>\n";
  }
  html += "</ul>\n<p id=\"none\" hidden>No show has all these words in its text.</p>\n</main>\n";
  html +=
      "<footer><p>The data of this site: <a href=\"catalogue.jsonl\">catalogue.jsonl</a> "
      "(<code>marquee info --json</code>), <a href=\"search-index.json\">search-index.json</a>."
      "</p></footer>\n</body>\n</html>\n";
  return html;
}

// {"shows": [ID...], "words": {WORD: [index of the show...]}}: every word of every show's text.
json search_index(const std::vector<PageShow>& shows, const std::vector<ShowFacts>& facts) {
  std::map<std::string, std::vector<std::size_t>> words;
  json ids = json::array();
  for (std::size_t i = 0; i < shows.size(); ++i) {
    ids.push_back(shows[i].id);
    // search_words gives each word once per text and the shows are taken in rising order, so every
    // list is sorted and free of repeats. If shows 0 and 2 contain "pizza", its list is [0, 2].
    for (const std::string& word : search_words(facts[i].transcript)) words[word].push_back(i);
  }
  json index;
  index["shows"] = ids;
  // Set to an object up front, so that a site without words gets {} and not null.
  index["words"] = json::object();
  for (const auto& [word, where] : words) index["words"][word] = where;
  return index;
}

}  // namespace

// A trailing slash leaves a path without a file name, so "shows/demo/" is first cut to
// "shows/demo" and then gives "demo". The root has no relative part, which ends the loop, and
// comes back as it was given.
std::string shown_name(const std::string& file) {
  fs::path path = file;
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  return name.empty() ? file : name;
}

// Fits element text and attributes in double quotes. The single quote is not escaped, so an
// attribute that holds this text must not be written with single quotes.
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : well_formed_utf8(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // The cast matters where char is signed: the bytes of a UTF-8 sequence would be negative
      // there, count as less than 0x20 and turn into spaces. Line breaks and tabs do become
      // spaces.
      default:
        // Control characters have no place in a page (a file name may hold them).
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

// Keeps the order and the repeats: "Don't STOP" gives "don", "t", "stop". guess_language relies on
// the repeats to count how often a word occurs.
std::vector<std::string> text_words(const std::string& utf8) {
  std::vector<std::string> words;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t c = next_code_point(utf8, at);
    if (word_character(c)) {
      append_utf8(word, small_letter(c));
    } else {
      end_word();
    }
  }
  // A text that ends in a letter has no separator after its last word, which would be lost without
  // this call.
  end_word();
  return words;
}

std::vector<std::string> search_words(const std::string& utf8) {
  std::vector<std::string> words;
  std::set<std::string> seen;
  for (std::string& word : text_words(utf8)) {
    // insert copies the word into `seen`, so it can be moved into the result afterwards. The first
    // occurrence sets the order.
    if (seen.insert(word).second) words.push_back(std::move(word));
  }
  return words;
}

std::string guess_language(const std::string& utf8) {
  // The small words that make up much of any sentence, each of them common in one of these
  // languages only (words that two of them share, such as "la", "de", "un" or "in", are left
  // out), as code page 437 writes them.
  struct Language {
    const char* code;
    std::set<std::string_view> words;
  };
  // Entries must be in small letters and without apostrophes, since they are compared with what
  // text_words returns. The table is built on the first call and kept.
  static const std::vector<Language> languages = {
      {"en",
       {"the", "and",  "of",  "to",  "for",  "you", "your", "our", "we",   "with", "at",  "are",
        "it",  "this", "all", "now", "from", "be",  "by",   "new", "best", "get",  "just"}},
      {"de", {"der",  "die",  "das",  "und",   "ist", "nicht", "mit",  "für", "von", "den",
              "dem",  "ein",  "eine", "zu",    "im",  "auf",   "sie",  "wir", "uns", "bei",
              "auch", "noch", "nur",  "jetzt", "ihr", "ihre",  "sind", "oder"}},
      {"fr", {"le",   "les",  "et",  "est", "des", "pour", "une", "avec", "dans",  "sur",
              "vous", "nous", "pas", "qui", "au",  "aux",  "ou",  "chez", "votre", "ce"}},
      {"es",
       {"el", "los", "las", "y", "para", "por", "sus", "nuestro", "nuestra", "más", "muy", "como"}},
      {"it",
       {"gli", "è", "per", "della", "che", "di", "nel", "sono", "più", "tutti", "alla", "questo"}},
      {"nl",
       {"het", "een", "van", "voor", "met", "op", "niet", "ook", "bij", "zijn", "wij", "uw", "onze",
        "nu", "wat"}},
  };
  const std::vector<std::string> words = text_words(utf8);
  std::vector<std::size_t> hits(languages.size());
  for (const std::string& word : words) {
    // count is 0 or 1 for each word, so a small word that occurs five times adds five hits.
    for (std::size_t i = 0; i < languages.size(); ++i) hits[i] += languages[i].words.count(word);
  }
  std::vector<std::size_t> order(languages.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted instead of the hits themselves, so that the winner still leads back to
  // its entry in `languages`. The order of equal counts is left open.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return hits[a] > hits[b]; });
  // There must be at least two languages in the table. Best 12 against second 4 passes the factor
  // of three, 12 against 5 does not, and a tie above zero cannot pass. The share is compared by
  // multiplying, without rounding: 12 hits in 60 words give 1200 >= 60 * min_language_percent,
  // which holds up to 20 percent.
  const std::size_t best = hits[order[0]], second = hits[order[1]];
  // Reliable only with enough of them, far ahead of every other language, and making up a good
  // part of the text (a list of names and prices has few, whatever their language).
  const bool reliable = best >= min_language_hits && best >= 3 * second &&
                        best * 100 >= words.size() * min_language_percent;
  return reliable ? languages[order[0]].code : "";
}

// All facts are worked out before the first page is written, so a catalogue line that does not
// parse throws while the old pages are still untouched.
void write_site_pages(const SiteOptions& options, const std::vector<PageShow>& shows,
                      const std::vector<BrokenShow>& broken) {
  std::vector<ShowFacts> facts;
  facts.reserve(shows.size());
  for (const PageShow& show : shows) facts.push_back(facts_of(show));
  for (std::size_t i = 0; i < shows.size(); ++i) {
    // put_file makes no folders, so shows/ID must exist by now.
    put_file(options.folder / "shows" / shows[i].id / "index.html",
             show_page(options, shows[i], facts[i]));
  }
  // The JSON objects keep their keys sorted, so the same shows in the same order give the same
  // text and put_file can leave both index files as they are.
  const std::string index = search_index(shows, facts).dump();
  put_file(options.folder / "search-index.json", index + "\n");
  // The same for the gallery, which cannot fetch a file when it is opened from file://.
  put_file(options.folder / "search-index.js", "marqueeSearchIndex(" + index + ");\n");
  // Written after the pages and the index that it links to, so a run that stops earlier leaves the
  // old gallery in place.
  put_file(options.folder / "index.html", gallery_page(options, shows, facts, broken));
}

}  // namespace marquee
