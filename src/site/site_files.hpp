// The files of one show in a site, and the small file writers the site shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/info_json.hpp"  // sha256_hex
#include "show/show_block.hpp"
#include "site/site.hpp"

namespace marquee {

// What a show's folder holds, by name.
namespace site_file {
inline constexpr const char* key = "work-key";  // written last: the files are complete
inline constexpr const char* block = "show.blk";
inline constexpr const char* show_data = "show-data.js";  // the block for pages on file://
inline constexpr const char* poster = "poster.png";       // 640 x 480
inline constexpr const char* still = "still.png";         // 320 x 240, for the gallery
inline constexpr const char* preview = "preview.gif";     // a few seconds, 320 x 240
inline constexpr const char* captions = "captions.vtt";
inline constexpr const char* show_folder = "show-folder.zip";
inline constexpr const char* found = "files";      // the files as found, put there by the pages
inline constexpr const char* sums = "SHA256SUMS";  // of the files above, as sha256sum writes them
}  // namespace site_file

inline constexpr int poster_width = 640;
inline constexpr int still_width = 320;

// "show.mp4", "show.webm", "show.gif": a rendered video of the show.
std::string site_video_name(RenderFormat format);

// Whether `dir` holds the complete files of a show made with options of this key.
bool show_files_current(const std::filesystem::path& dir, const std::string& key);

// Makes the files of the show in `dir`, staged beside it and put in place when complete, so a
// failure or `cancelled` leaves the old folder, if any. Throws with a message without the name.
void make_show_files(const ShowBlock& block, const SiteOptions& options,
                     const std::filesystem::path& dir, const std::function<bool()>& cancelled);

// The digests of a show's SHA256SUMS by file name; empty when it has none.
std::map<std::string, std::string> read_sums(const std::filesystem::path& dir);

struct ZipEntry {
  std::string name;  // with '/' between folders
  std::vector<std::uint8_t> bytes;
};
// A zip file of the entries, with one fixed time so that the same entries give the same bytes.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// Every file under `folder`, named from it, in order of name.
std::vector<ZipEntry> folder_entries(const std::filesystem::path& folder);

std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& path);
void write_text_file(const std::filesystem::path& path, std::string_view text);
// Puts `bytes` at `path`, through a file beside it and a rename, unless the file holds them
// already: an unchanged file keeps its time, so that an upload by rsync or the like sends only
// what changed.
void put_file(const std::filesystem::path& path, std::string_view bytes);
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
std::string base64(std::span<const std::uint8_t> bytes);

}  // namespace marquee
