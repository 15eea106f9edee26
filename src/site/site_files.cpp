/*
 * Makes the folder of files that a site serves for one show, and holds the small readers and
 * writers this needs. make_show_files takes a loaded block, writes its data, pictures, captions,
 * zip and videos into a staging folder, sums them up, and only then renames that folder into
 * place. The key of the options goes in last, and show_files_current later compares it to decide
 * whether the work can be skipped. read_sums reads back the digests that make_show_files wrote, so
 * the two must agree on the line layout. Failures are thrown as exceptions; the staging folder is
 * removed on the way out.
 */
#include "site/site_files.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "archive/captions.hpp"
#include "archive/thumbnail.hpp"
#include "authoring/show_folder.hpp"
#include "formats/png_file.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;

// Zip entries carry a time; this one (2000-01-01) keeps a zip of the same files the same bytes.
constexpr time_t zip_entry_time = 946'684'800;

// The preview: the display's rate would make a GIF of some 500 kB for 3 s; a tenth of a second a
// frame keeps the text's movement readable at a fifth of that.
constexpr FrameRate preview_rate{10, 1};

// Tries twice: with the default options it first records from 6 s to 9 s, and on any RenderError
// it records from 0 to 3 s over the same output path. An error of the second try goes to the
// caller.
void render_preview(const ShowBlock& block, const SiteOptions& options, const fs::path& path,
                    const std::function<bool()>& cancelled) {
  RenderOptions render;
  render.format = RenderFormat::gif;
  render.output = path;
  render.rate = preview_rate;
  RenderHooks hooks;
  hooks.cancelled = cancelled;
  HeadlessOptions run;
  run.record_from = options.preview_from;
  // The limit counts from the start of the run, not from where recording begins, so the skipped
  // part has to be added.
  run.run_limit = options.preview_from + options.preview_length;
  try {
    render_show(block, run, render, hooks);
  } catch (const RenderError&) {
    // A show that has ended by then: its first seconds instead.
    run.record_from = 0;
    run.run_limit = options.preview_length;
    render_show(block, run, render, hooks);
  }
}

}  // namespace

std::string site_video_name(RenderFormat format) {
  return std::string("show.") + render_format_name(format);
}

std::vector<std::uint8_t> read_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

void write_text_file(const fs::path& path, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  // errno is kept at once because fclose may change it. The close is checked too: buffered bytes
  // may reach the disk only then, so a full disk can show up there first.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const int saved = errno;
  if (std::fclose(file) != 0 || !written) {
    throw std::runtime_error("cannot write " + path.string() + ": " +
                             std::strerror(written ? errno : saved));
  }
}

// The sizes are compared first, so the old file is read only when they are equal. The folder of
// `path` must exist already; none is made here.
void put_file(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  if (fs::is_regular_file(path, error) && fs::file_size(path, error) == bytes.size() &&
      as_text(read_file_bytes(path)) == bytes) {
    return;
  }
  // Staged in the same folder, so the rename stays on one file system and a reader sees the old
  // file or the new one, not half of one.
  const fs::path staging = path.string() + ".partial";
  write_text_file(staging, bytes);
  fs::rename(staging, path, error);
  if (error) {
    fs::remove(staging);
    throw std::runtime_error("cannot write " + path.string() + ": " + error.message());
  }
}

// Packs three bytes into 24 bits and writes them as four digits of 6 bits, with '=' for the bytes
// that the last group lacks. The two bytes 4D 61 become 0x4D6100 and give "TWE="; no bytes give an
// empty string.
std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const unsigned v =
        (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += left > 1 ? digits[(v >> 6) & 63] : '=';
    out += left > 2 ? digits[v & 63] : '=';
  }
  return out;
}

void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    const std::string text = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw std::runtime_error("cannot write " + path.string() + ": " + text);
  }
  // The reason is copied before zip_discard, which frees the archive that holds it. Discarding
  // also drops the archive without writing it.
  auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string() + ": " + text);
  };
  for (const ZipEntry& entry : entries) {
    // The archive reads the bytes when it is closed; `entries` outlives it.
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!source) fail(entry.name);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // A successful zip_file_add takes over the source; after a failed one it is still ours to
    // free.
    if (index < 0) {
      zip_source_free(source);
      fail(entry.name);
    }
    if (zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), zip_entry_time, 0) != 0) {
      fail(entry.name);
    }
  }
  // libzip writes the data here, so most write errors surface at this point. A failed close leaves
  // the archive open, and `fail` then discards it.
  if (zip_close(archive) != 0) fail("closing it");
}

std::vector<ZipEntry> folder_entries(const fs::path& folder) {
  std::vector<ZipEntry> entries;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    entries.push_back({fs::relative(item.path(), folder).generic_string(), read_file_bytes(item)});
  }
  // The directory iterator promises no order; without the sort the same folder could give a zip
  // with other bytes.
  std::sort(entries.begin(), entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  return entries;
}

// The layout is 64 digits, two spaces and then the name from position 66, so a line needs at least
// 67 characters. Other lines are passed over, and a missing file gives an empty map.
std::map<std::string, std::string> read_sums(const fs::path& dir) {
  std::map<std::string, std::string> sums;
  std::ifstream in(dir / site_file::sums);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 66 && line[64] == ' ' && line[65] == ' ')
      sums[line.substr(66)] = line.substr(0, 64);
  }
  return sums;
}

bool show_files_current(const fs::path& dir, const std::string& key) {
  std::ifstream in(dir / site_file::key, std::ios::binary);
  const std::string stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A file that could not be opened has its fail bit set without end of file, so it counts as not
  // current even if `key` is empty.
  return in.good() || in.eof() ? stored == key : false;
}

void make_show_files(const ShowBlock& block, const SiteOptions& options, const fs::path& dir,
                     const std::function<bool()>& cancelled) {
  const fs::path staging = fs::path(dir.string() + ".partial");
  std::error_code error;
  // An interrupted run may have left a staging folder. It has to go first, since create_directory
  // returns false for a folder that exists.
  fs::remove_all(staging, error);
  if (!fs::create_directory(staging, error)) {
    throw std::runtime_error("cannot make " + staging.string() + ": " + error.message());
  }
  try {
    const auto bytes = std::span(block.image()).subspan(ShowBlock::first_field);
    write_text_file(staging / site_file::block, as_text(bytes));
    write_text_file(staging / site_file::show_data,
                    "marqueeShowData(\"" + base64(bytes) + "\");\n");

    const RgbImage poster = show_thumbnail(block, poster_width);
    write_png(staging / site_file::poster, poster);
    write_png(staging / site_file::still, scale_by_area(poster, still_width, still_width * 3 / 4));
    render_preview(block, options, staging / site_file::preview, cancelled);

    // The captions and the videos share these run options, so both cover the same stretch of the
    // show.
    HeadlessOptions run;
    run.run_limit = options.run_limit;
    write_text_file(staging / site_file::captions, webvtt_document(show_captions(block, run)));

    std::vector<ZipEntry> folder;
    // The prefix makes the zip unpack into one folder, "show", instead of among the reader's own
    // files.
    for (ExtractedFile& file : extract_show_folder(block).files) {
      folder.push_back({"show/" + file.name, std::move(file.bytes)});
    }
    write_zip(staging / site_file::show_folder, folder);

    for (const RenderFormat format : options.videos) {
      RenderOptions render;
      render.format = format;
      render.output = staging / site_video_name(format);
      RenderHooks hooks;
      hooks.cancelled = cancelled;
      render_show(block, run, render, hooks);
    }
    // The digests the page gives, made once here rather than on every run.
    std::vector<std::string> names;
    // Listed before the sums and the key are written, so neither of them appears among the
    // digests.
    for (const auto& item : fs::directory_iterator(staging))
      names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    std::string sums;
    for (const std::string& name : names) {
      sums += sha256_hex(read_file_bytes(staging / name)) + "  " + name + "\n";
    }
    write_text_file(staging / site_file::sums, sums);
    write_text_file(staging / site_file::key, site_work_key(options));
  } catch (...) {
    // The overload with an error code does not throw, so the first exception is the one that
    // reaches the caller.
    fs::remove_all(staging, error);
    throw;
  }
  // A rename does not replace a folder that holds files, so the old one goes first, with whatever
  // the pages had put in it, and only after the new one is complete.
  fs::remove_all(dir, error);
  fs::rename(staging, dir, error);
  if (error) {
    fs::remove_all(staging, error);
    throw std::runtime_error("cannot put " + dir.string() + " in place: " + error.message());
  }
}

}  // namespace marquee
