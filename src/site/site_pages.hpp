// The pages of a site and its search index, from the shows' catalogue lines and their files.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "site/site.hpp"

namespace marquee {

// A file that holds the show, as it was found.
struct FoundName {
  std::string file;      // as named or found
  std::string download;  // its copy in the show's files/ folder ("ad.exe", a folder as "ad.zip")
  std::uintmax_t bytes = 0;
  std::string sha256;  // of the download
  std::time_t modified = 0;
};

struct PageShow {
  std::string id;              // the folder under shows/
  std::string catalogue_line;  // `info --json` of its first name
  std::vector<FoundName> names;
};

struct BrokenShow {
  std::string file;
  std::string error;
};

// The words of a text as the search finds them: runs of letters and digits, lower case (code
// page 437's capitals folded as the page's toLowerCase folds them), each once, in order.
std::vector<std::string> search_words(const std::string& utf8);

// Every word of a text in order, as search_words finds them, repeats included.
std::vector<std::string> text_words(const std::string& utf8);

// The language of a show's text where the text makes it plain: "en", "de", "fr", "es", "it" or
// "nl" by the small words of each that it holds, or "" where they are too few or too mixed for
// a guess to be reliable (most texts of names, prices and slogans).
inline constexpr std::size_t min_language_hits = 5;
inline constexpr std::size_t min_language_percent = 10;  // of the words of the text
std::string guess_language(const std::string& utf8);

// index.html, every show's index.html, search-index.json and search-index.js.
void write_site_pages(const SiteOptions& options, const std::vector<PageShow>& shows,
                      const std::vector<BrokenShow>& broken);

// A file's or folder's own name, without the folders it is in ("shows/demo/" as "demo").
std::string shown_name(const std::string& file);

// "&amp;", "&lt;", "&gt;", "&quot;" for text and attribute values.
std::string html_escape(const std::string& text);

}  // namespace marquee
