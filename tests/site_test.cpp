// `marquee site`: a site of twenty shows as a visitor's browser sees it, its pages valid, its
// updates incremental, its files made elsewhere by GNU parallel, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/info_json.hpp"
#include "app/run_options.hpp"
#include "authoring/show_folder.hpp"
#include "kit/cp437.hpp"
#include "showfiles/show_file.hpp"
#include "site/site.hpp"
#include "site/site_files.hpp"
#include "site/site_pages.hpp"
#include "support/command.hpp"
#include "support/show_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::run_marquee;
using testing::TempFolder;

const fs::path demo_dir = MARQUEE_DEMO_DIR;
// The web folder lies beside the build folder. MARQUEE_BUILD_DIR must carry no trailing slash, as
// parent_path would then strip only the slash and the path would point inside the build folder.
const fs::path web_dir = fs::path(MARQUEE_BUILD_DIR).parent_path() / "web";

// A file that cannot be opened reads as an empty string, so a test looking for text in a missing
// page fails at its expectation instead of throwing.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drops what the image holds before first_field. The tests write their .blk files in this form,
// and the EXE in make_shows uses the whole image instead.
std::vector<std::uint8_t> block_bytes(const ShowBlock& block) {
  const auto image = block.image();
  return {image.begin() + ShowBlock::first_field, image.end()};
}

// The name of a show's folder under shows/ and its id in the searches. It is a digest of the
// parsed block and not of the file, so one show in several containers has one id.
std::string id_of(const ShowBlock& block) {
  return block_sha256(block).substr(0, 12);
}

// Made-up words, so that a search finds exactly the shows the test gave them to.
const std::vector<std::string> vocabulary = {"zorbel",  "quillow", "marzipan", "fennick", "oblong",
                                             "trundle", "wisp",    "gantry",   "pomelo",  "skerry"};

// The shows of the site: the built-in show under three names (its block, an executable and its
// folder), a reference show, random valid ones with words of the vocabulary, and a broken file.
struct Shows {
  // In the order of the command line. The demo show's folder is among them, so not every entry is
  // a regular file.
  std::vector<std::string> paths;
  std::map<std::string, std::set<std::string>> ids_with_word;  // of the vocabulary
  std::string demo_id, cafe_id;
  // Distinct valid shows, each of which gets one page: the three names of the demo show count once
  // and the broken file not at all.
  std::size_t pages = 0;
};

// Gives random_count + 5 paths and random_count + 2 pages: with 15 random shows, 20 paths and 17
// pages. The number in each random show's text keeps the blocks, and so the ids, apart even when
// their words agree.
Shows make_shows(const TempFolder& folder, int random_count) {
  Shows shows;
  fs::create_directories(folder / "shows");
  auto add = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = folder / "shows" / name;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before anything reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    shows.paths.push_back(path.string());
  };
  const std::vector<std::uint8_t> demo = read_file_bytes(demo_dir / "demo.blk");
  const ShowBlock demo_block = parse_show(demo, "demo").block;
  shows.demo_id = id_of(demo_block);
  add("demo.blk", demo);
  const auto image = demo_block.image();
  // Zeros with the two signature bytes in front and the block at its place in an executable. The
  // whole image is copied, because exe_block_origin is where the image starts, not its first
  // field.
  std::vector<std::uint8_t> exe(exe_block_origin + image.size(), 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  std::copy(image.begin(), image.end(), exe.begin() + exe_block_origin);
  add("DEMO.EXE", exe);
  shows.paths.push_back(demo_dir.string());

  ShowBlock cafe = make_reference_block();
  // The literal is split after \x9c because a hex escape takes every hex digit that follows, and
  // the 5 would become part of it. In code page 437, \x82 is é and \x9c is £. The capitals of
  // ZORBEL make the search for zorbel depend on folding case.
  testing::set_text(cafe,
                    "Caf\x82 [Tc 31]au lait \x9c"
                    "5, ZORBEL[END]");
  // Taken after the text is set, since the id is a digest of the block and changes with it.
  shows.cafe_id = id_of(cafe);
  shows.ids_with_word["zorbel"].insert(shows.cafe_id);
  add("cafe.blk", block_bytes(cafe));

  std::uint32_t state = 26;
  // A linear congruential generator that wraps at 32 bits, with a fixed seed, so every run makes
  // the same shows. Callers shift by 16 because the low bits of such a generator repeat after
  // short periods.
  auto next = [&] { return state = state * 1664525u + 1013904223u; };
  for (int i = 0; i < random_count; ++i) {
    ShowBlock block = demo_block;
    std::string text = "show " + std::to_string(i);
    std::set<std::string> words;
    // Three draws into a set: a word drawn twice counts once, so a show has one to three words.
    for (int w = 0; w < 3; ++w) words.insert(vocabulary[(next() >> 16) % vocabulary.size()]);
    for (const std::string& word : words) text += " " + word;
    testing::set_text(block, text + " ...[END]");
    apply_field_override(block, "entrance_effect=" + std::to_string((next() >> 16) % 11));
    // Shows 0, 3, 6 and so on have no notes, so the site also meets shows without a tune.
    if (i % 3 == 0) testing::set_note_count(block, 0);
    // The id is taken only here, after the last change to the block. Taken any earlier, it would
    // name a show that is not in the site.
    for (const std::string& word : words) shows.ids_with_word[word].insert(id_of(block));
    // One name that no page or JSON line may take as it is: not UTF-8, with markup in it.
    add(i == 1 ? "odd \xff<b>&.blk" : "random" + std::to_string(i) + ".blk", block_bytes(block));
  }
  // Ten bytes of plain text that do not parse as a show. With this file among the inputs, a run
  // that makes every other show still ends with exit code 1.
  add("broken.blk", std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 's', 'h', 'o', 'w'});
  shows.pages = 2 + static_cast<std::size_t>(random_count);
  return shows;
}

// Single quotes keep the shell from acting on the < > & in the odd file name. A path with a single
// quote in it would end the quoting early, so the tests must not make one.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += " '" + word + "'";
  return out;
}

// The options that keep a test's site quick: short captions and previews.
const std::string quick = " --max-seconds 4 --preview-from 2 --preview-seconds 1";

// What tidy finds wrong with the pages (paths separated by spaces). tidy 5.6 predates the lazy
// loading of images, which every browser has now: that warning is left out.
std::string tidy_remarks(const std::string& pages) {
  // The error stream is joined in before the pipe, so that grep sees the remarks. The exit code is
  // grep's, which is 1 when no line is left, so callers compare only the output, and empty means
  // no remarks.
  return run_command("tidy -errors -quiet " + pages +
                     " 2>&1 | grep -v 'proprietary attribute \"loading\"'")
      .output;
}

bool web_built() {
  // One file stands for the whole web build.
  return fs::exists(web_dir / "marquee-player-single.js");
}

// Three runs into the same folder, each resting on the one before: 17 shows made, then 1 made and
// 17 unchanged, then 16 made under other options. Changing the inputs of one run shifts the counts
// expected of the next.
TEST(Site, TwentyShowsGiveAGalleryWithSearchAndPagesThatPlayInChromiumAndOneAddedShowIsOneMade) {
  if (!web_built()) GTEST_SKIP() << "the web player is not built (make web)";
  TempFolder folder("site");
  const Shows shows = make_shows(folder, 15);  // 20 files in all
  ASSERT_EQ(shows.paths.size(), 20u);
  // The dates of the files: the demo show's oldest name is the oldest file, the café the newest
  // (the others a day old).
  const auto now = fs::file_time_type::clock::now();
  // The demo folder is in the list too, and the check keeps its date from being changed.
  for (const std::string& path : shows.paths) {
    if (fs::is_regular_file(path)) fs::last_write_time(path, now - std::chrono::hours(24));
  }
  // These two dates must be set after the loop, which would put both files back to a day old. The
  // demo show's other file stays a day old, so it counts as the oldest only if the earliest date
  // among its names is used.
  fs::last_write_time(folder / "shows" / "DEMO.EXE", now - std::chrono::hours(24 * 365 * 30));
  fs::last_write_time(folder / "shows" / "cafe.blk", now);
  const fs::path site = folder / "site";
  const auto first =
      run_marquee("site" + joined(shows.paths) + " -o " + site.string() + quick + " --jobs 4");
  EXPECT_EQ(first.exit_code, 1) << first.output;  // the broken file
  EXPECT_NE(first.output.find("broken.blk: not a show"), std::string::npos) << first.output;
  EXPECT_NE(first.output.find(std::to_string(shows.pages) + " shows (" +
                              std::to_string(shows.pages) + " made, 0 unchanged, 1 failed)"),
            std::string::npos)
      << first.output;

  // One page for the three names of the demo show, each name's file as found among its downloads.
  const fs::path demo_page = site / "shows" / shows.demo_id;
  const std::string page = file_text(demo_page / "index.html");
  // The first three are the inputs under their own names, the folder packed as a zip, and lie in
  // files/. The two starting with "show" are made for the page and lie beside it, hence the choice
  // of prefix.
  for (const char* name : {"demo.blk", "DEMO.EXE", "demo.zip", "show.blk", "show-folder.zip"}) {
    EXPECT_NE(page.find(std::string("href=\"") +
                        (std::string(name).starts_with("show") ? "" : "files/") + name + "\""),
              std::string::npos)
        << name;
  }
  // A line for every file, each one JSON (Python's reader takes nothing else).
  const auto catalogue = run_command(
      "python3 -c 'import json,sys; print(sum(1 for l in sys.stdin "
      "if json.loads(l)))' < " +
      (site / "catalogue.jsonl").string());
  // One line for each of the 20 inputs, not for each of the 17 shows: the broken file and all
  // three names of the demo show have their own.
  EXPECT_EQ(catalogue.output, "20\n");
  // The byte \xff has become U+FFFD, which is EF BF BD in UTF-8, and the markup in the name is
  // escaped.
  EXPECT_NE(file_text(site / "index.html").find("odd \xEF\xBF\xBD&lt;b&gt;&amp;.blk"),
            std::string::npos);

  // Every page is valid HTML as tidy reads it: no errors.
  std::string pages = (site / "index.html").string();
  // Every entry of shows/ is taken to be a show's folder, so a stray file there would give tidy a
  // path that does not exist.
  for (const auto& entry : fs::directory_iterator(site / "shows")) {
    pages += " " + (entry.path() / "index.html").string();
  }
  EXPECT_EQ(tidy_remarks(pages), "");

  // The visitor's view: the gallery, searches, and the demo show's page playing.
  std::string downloads;
  // Does two things for a link: adds its href and digest to the JSON that the browser script
  // reads, and checks that the page prints the same digest.
  auto download = [&](const std::string& href, const fs::path& file) {
    const std::string sha = sha256_hex(read_file_bytes(file));
    downloads += (downloads.empty() ? "" : ",") + ("\"" + href + "\":\"" + sha + "\"");
    // The page gives the same digest beside the link.
    const std::size_t link = page.find("<a href=\"" + href + "\" download>");
    // A failed ASSERT leaves only this lambda, not the test, and compiles only because the lambda
    // returns nothing.
    ASSERT_NE(link, std::string::npos) << href;
    // Cut at the end of the list item, so that a digest printed beside another link cannot satisfy
    // the check.
    const std::string item = page.substr(link, page.find("</li>", link) - link);
    EXPECT_NE(item.find("<code>" + sha + "</code>"), std::string::npos) << item;
  };
  download("files/demo.blk", folder / "shows" / "demo.blk");
  download("files/DEMO.EXE", folder / "shows" / "DEMO.EXE");
  download("files/demo.zip", demo_page / "files" / "demo.zip");
  // Compared with the demo's own block file, so the block the site writes must equal it byte for
  // byte. The zips and the captions are compared with the site's copies, which shows only that the
  // page and the browser agree with the disk.
  download("show.blk", demo_dir / "demo.blk");
  download("show-folder.zip", demo_page / "show-folder.zip");
  download("captions.vtt", demo_page / "captions.vtt");
  std::string searches;
  // Adds one entry such as "nowhere":[] to the JSON. Nothing is escaped, so a query must hold no
  // quote or backslash.
  auto search = [&](const std::string& query, const std::set<std::string>& ids) {
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    searches += (searches.empty() ? "" : ",") + ("\"" + query + "\":[" + list + "]");
  };
  // A copy, because operator[] adds an empty set for a word that no show drew, which the const
  // original does not allow. Such a word is then expected to find nothing.
  std::map<std::string, std::set<std::string>> with_word = shows.ids_with_word;
  for (const std::string& word : vocabulary) search(word, with_word[word]);
  search("ZorBel", with_word["zorbel"]);  // case does not matter
  std::set<std::string> both;             // every word of the query
  for (const std::string& id : with_word["quillow"]) {
    if (with_word["pomelo"].count(id)) both.insert(id);
  }
  search("quillow, pomelo", both);
  search("CAFÉ", {shows.cafe_id});  // code page 437's letters, folded
  // The random shows begin as copies of the demo block, so this also tells whether their replaced
  // text is what the search goes by.
  search("lighthouse", {shows.demo_id});
  search("nowhere", {});
  search("constructor", {});  // a name the page's objects have, but no show's word
  folder.write("expect.json", "{\"shows\":" + std::to_string(shows.pages) + ",\"oldest\":\"" +
                                  shows.demo_id + "\",\"newest\":\"" + shows.cafe_id + "\"" +
                                  ",\"broken\":1,\"show\":\"" + shows.demo_id +
                                  "\",\"searches\":{" + searches + "},\"downloads\":{" + downloads +
                                  "}}");
  const fs::path checker =
      fs::path(MARQUEE_GOLDEN_DIR).parent_path() / "browser" / "check_site_in_chromium.py";
  const auto browser = run_command("python3 " + checker.string() + " --site " + site.string() +
                                   " --expect " + (folder / "expect.json").string() + " 2>&1");
  // Exit code 77 is the usual sign for a skipped test. The skip also ends this test here, so the
  // later runs with one show more and with two fewer are not tried.
  if (browser.exit_code == 77) GTEST_SKIP() << browser.output;
  EXPECT_EQ(browser.exit_code, 0) << browser.output;

  // Again with one show more: that one is made, the others are kept as they are.
  // What did not change keeps its time, so that an upload by rsync sends only what did.
  std::vector<std::pair<fs::path, fs::file_time_type>> kept;
  // One of each kind of file: the key, a page, a download and the shared player.
  for (const fs::path& path : {demo_page / site_file::key, demo_page / "index.html",
                               demo_page / "files" / "DEMO.EXE", site / "marquee-web.wasm"}) {
    kept.emplace_back(path, fs::last_write_time(path));
  }
  // The same reference block as the café show, with another text and so another id.
  ShowBlock added = make_reference_block();
  testing::set_text(added, "an added show[END]");
  folder.write("added.blk", block_bytes(added));
  const auto second =
      run_marquee("site" + joined(shows.paths) + " " + (folder / "added.blk").string() + " -o " +
                  site.string() + quick + " --jobs 4");
  EXPECT_NE(second.output.find(std::to_string(shows.pages + 1) + " shows (1 made, " +
                               std::to_string(shows.pages) + " unchanged, 1 failed)"),
            std::string::npos)
      << second.output;
  // The times must be exactly equal: a file written again with the same content would fail here.
  for (const auto& [path, time] : kept) EXPECT_EQ(fs::last_write_time(path), time) << path;
  EXPECT_TRUE(fs::exists(site / "shows" / id_of(added) / "index.html"));

  // Without the added show and the café, their folders go; other options make everything again.
  std::vector<std::string> fewer = shows.paths;
  fewer.erase(std::remove_if(fewer.begin(), fewer.end(),
                             [](const std::string& p) { return p.ends_with("cafe.blk"); }),
              fewer.end());
  // Only --max-seconds differs from the earlier runs, 3 for 4, and that alone must make every show
  // again: 16 made and 0 unchanged. The added show is gone simply because its path was never put
  // into shows.paths.
  const auto third = run_marquee("site" + joined(fewer) + " -o " + site.string() +
                                 " --max-seconds 3 --preview-from 2 --preview-seconds 1 --jobs 4");
  EXPECT_NE(third.output.find(std::to_string(shows.pages - 1) + " shows (" +
                              std::to_string(shows.pages - 1) + " made, 0 unchanged"),
            std::string::npos)
      << third.output;
  EXPECT_FALSE(fs::exists(site / "shows" / id_of(added)));
  EXPECT_FALSE(fs::exists(site / "shows" / shows.cafe_id));
}

TEST(Site, APlanRunByGnuParallelAndAssembledGivesTheSiteThatOneRunGives) {
  if (!web_built()) GTEST_SKIP() << "the web player is not built (make web)";
  TempFolder folder("site-plan");
  const Shows shows = make_shows(folder, 3);
  const std::string names = joined(shows.paths);
  const std::string direct = (folder / "direct").string(), planned = (folder / "planned").string();
  run_marquee("site" + names + " -o " + direct + quick);
  // The two streams go to separate files because plan.txt is fed to parallel as it stands, and the
  // complaint about the broken file would be run as a command.
  const auto plan = run_command(std::string(MARQUEE_BINARY) + " site" + names + " -o " + planned +
                                quick + " --plan > " + (folder / "plan.txt").string() + " 2> " +
                                (folder / "plan.err").string());
  EXPECT_EQ(plan.exit_code, 1) << plan.output;  // the broken file is told
  const std::string commands = file_text(folder / "plan.txt");
  // One command on one line for each distinct show: with 3 random shows, 5 lines from 8 inputs.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), '\n'), static_cast<long>(shows.pages))
      << commands;
  // With --halt now,fail=1 the first failing command stops the others and makes parallel's own
  // exit code nonzero, which the next line relies on.
  const auto parallel = run_command("parallel --jobs 4 --halt now,fail=1 < " +
                                    (folder / "plan.txt").string() + " 2>&1");
  ASSERT_EQ(parallel.exit_code, 0) << parallel.output;
  // Needs the same shows and options as the plan, since files made with other options are not
  // accepted. All 5 shows count as unchanged: assembling makes none itself.
  const auto assemble = run_marquee("site" + names + " -o " + planned + quick + " --assemble");
  EXPECT_NE(assemble.output.find(std::to_string(shows.pages) + " shows (0 made, " +
                                 std::to_string(shows.pages) + " unchanged, 1 failed)"),
            std::string::npos)
      << assemble.output;
  // The same files, byte for byte, the gallery and the pages included.
  std::size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(direct)) {
    if (!entry.is_regular_file()) continue;
    const fs::path other = planned / fs::relative(entry.path(), direct);
    // For the bytes to agree, nothing in a site's files may depend on the output folder, on when a
    // show was made or on the order in which the jobs ended.
    EXPECT_EQ(file_text(entry.path()), file_text(other)) << other;
    ++compared;
  }
  // Keeps the comparison from passing on a site that is empty or nearly so.
  EXPECT_GT(compared, 20u);

  // Assembling without the files is refused, naming what to run.
  const auto missing = run_marquee("site" + names + " -o " + planned + " --assemble");
  // The planned site does have its files, but this call leaves out the quick options, so none of
  // them were made with the options now in force.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("have no files made with these options"), std::string::npos)
      << missing.output;
}

TEST(Site, VideosOnAShowPageCarryTheCaptionsAsATrackAndLastAsLongAsThem) {
  if (!web_built()) GTEST_SKIP() << "the web player is not built (make web)";
  TempFolder folder("site-video");
  const fs::path site = folder / "site";
  const auto made = run_marquee("site " + (demo_dir / "demo.blk").string() + " -o " +
                                site.string() + " --video webm,gif --max-seconds 2 --jobs 2");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const ShowBlock demo = parse_show(read_file_bytes(demo_dir / "demo.blk"), "demo").block;
  const fs::path page = site / "shows" / id_of(demo);
  const std::string html = file_text(page / "index.html");
  // The match includes the line break between the two tags, so a change of the page's layout there
  // fails the test too.
  EXPECT_NE(html.find("<source src=\"show.webm\" type=\"video/webm\">\n<track kind=\"captions\" "
                      "srclang=\"en\" label=\"Captions\" src=\"captions.vtt\" default>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<source src=\"show.gif\""), std::string::npos);  // a download only
  EXPECT_NE(html.find("href=\"show.gif\" download"), std::string::npos);
  for (const char* video : {"show.webm", "show.gif"}) {
    const auto length = run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    (page / video).string());
    // ffprobe prints the bare number of seconds. If it prints no number, std::stod throws and the
    // test fails that way.
    EXPECT_NEAR(std::stod(length.output), 2.0, 0.05) << video;
  }
}

TEST(Site, AnInterruptedRunLeavesNoHalfMadeShowAndNoPages) {
  if (!web_built()) GTEST_SKIP() << "the web player is not built (make web)";
  TempFolder folder("site-interrupted");
  // A second show, so that with two jobs both workers are busy when the signal comes.
  ShowBlock other = make_reference_block();
  folder.write("other.blk", block_bytes(other));
  const fs::path site = folder / "site";
  // The 600 seconds of video keep the run going well past the one second of sleep. The shell's
  // wait returns 128 plus the signal's number, and for SIGTERM, 15, that is the 143 expected
  // below.
  const auto result =
      run_command(std::string(MARQUEE_BINARY) + " site " + (demo_dir / "demo.blk").string() + " " +
                  (folder / "other.blk").string() + " -o " + site.string() +
                  " --video gif --max-seconds 600 --jobs 2 2>/dev/null & "
                  "sleep 1; kill -TERM $!; wait $!; echo $?");
  EXPECT_EQ(result.output, "143\n");  // ended by the signal, as a render is
  // The signal may come before or after shows/ is created, so either is accepted. What must not be
  // there is a show's folder with only part of its files.
  EXPECT_TRUE(!fs::exists(site / "shows") || fs::is_empty(site / "shows"));
  EXPECT_FALSE(fs::exists(site / "index.html"));
}

TEST(Site, RandomBlocksGiveValidPagesWithoutFault) {
  if (!web_built()) GTEST_SKIP() << "the web player is not built (make web)";
  TempFolder folder("site-hostile");
  std::string files;
  std::uint32_t state = 2026;
  for (int n = 0; n < 3; ++n) {
    const std::vector<std::uint8_t> bytes = testing::random_block_bytes(state);
    folder.write("random" + std::to_string(n) + ".blk", bytes);
    files += " " + (folder / ("random" + std::to_string(n) + ".blk")).string();
  }
  const fs::path site = folder / "site";
  const auto made = run_marquee("site" + files + " -o " + site.string() + quick + " --jobs 3");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::string pages = (site / "index.html").string();
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(site / "shows")) {
    pages += " " + (entry.path() / "index.html").string();
    EXPECT_TRUE(fs::exists(entry.path() / site_file::preview)) << entry.path();
    ++count;
  }
  // Equal blocks would share one folder, so the count also confirms that the three random blocks
  // differ.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(tidy_remarks(pages), "");
}

// There is no skip at the top, as the refusals must work without the web player. The arguments and
// the output folder therefore have to be checked before the player is looked for.
TEST(Site, RefusesWhatIsNoPlaceForASiteAndSaysWhenThePlayerIsMissing) {
  TempFolder folder("site-refusals");
  folder.write("file", "x");
  fs::create_directories(folder / "other");
  folder.write("other/notes.txt", "mine");
  const std::string demo = (demo_dir / "demo.blk").string();
  // Exit code 2 goes with a command line that is refused as given, a plain file as the target
  // included, and 1 with a folder that cannot be used or made.
  struct Case {
    std::string arguments;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-o " + (folder / "file").string(), 2, "a site is a folder, and this is a file"},
      {"-o " + (folder / "other").string(), 1, "is not a site that marquee site made (--force"},
      {"-o " + (folder / "nowhere" / "site").string(), 1, "cannot make the folder"},
      {"-o " + (folder / "s").string() + " --video mp3", 2, "--video: 'mp3' is not a video format"},
      {"-o " + (folder / "s").string() + " --preview-seconds 0", 2, "--preview-seconds: 0"},
      {"-o " + (folder / "s").string() + " --plan --assemble", 2, "excludes"},
      {"-o - ", 2, "cannot go to standard output"},
  };
  for (const Case& c : cases) {
    const auto result = run_marquee("site " + demo + " " + c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n"
                                                                << result.output;
    // The refusal must be the first thing printed, with no progress before it.
    EXPECT_TRUE(result.output.starts_with("marquee site: ")) << result.output;
  }
  EXPECT_EQ(file_text(folder / "other" / "notes.txt"), "mine");
  if (web_built()) {  // forced, the site goes among the folder's files, which stay
    const auto forced =
        run_marquee("site " + demo + " -o " + (folder / "other").string() + quick + " --force");
    EXPECT_EQ(forced.exit_code, 0) << forced.output;
    EXPECT_TRUE(fs::exists(folder / "other" / "index.html"));
    EXPECT_EQ(file_text(folder / "other" / "notes.txt"), "mine");
  }

  // A copy of the program with no web player beside it says where it looked and what to do.
  fs::create_directories(folder / "bin");
  fs::copy_file(fs::path(MARQUEE_BINARY).parent_path() / "marquee-render",
                folder / "bin" / "marquee-render");
  // Started by its path, as run_marquee would not run this copy.
  const auto alone = run_command((folder / "bin" / "marquee-render").string() + " site " + demo +
                                 " -o " + (folder / "s2").string() + " 2>&1");
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_NE(alone.output.find("the web player's files"), std::string::npos) << alone.output;
  EXPECT_NE(alone.output.find("make web"), std::string::npos) << alone.output;
  // The missing player must be noticed before the output folder is created.
  EXPECT_FALSE(fs::exists(folder / "s2"));

  // Installed, it finds them in its share folder.
  if (!web_built()) return;
  // The binary's folder is taken to be the build folder, which is what cmake --install needs. The
  // temporary prefix keeps the machine's own folders untouched.
  const auto install =
      run_command("cmake --install " + fs::path(MARQUEE_BINARY).parent_path().string() +
                  " --prefix " + (folder / "prefix").string() + " 2>&1");
  ASSERT_EQ(install.exit_code, 0) << install.output;
  const auto installed = run_command((folder / "prefix" / "bin" / "marquee").string() + " site " +
                                     demo + " -o " + (folder / "s3").string() + quick + " 2>&1");
  EXPECT_EQ(installed.exit_code, 0) << installed.output;
  EXPECT_TRUE(fs::exists(folder / "s3" / "marquee-player-single.js"));
}

TEST(Site, FoldersOfShowsGiveTheirShowFilesAndShowFoldersByName) {
  TempFolder folder("site-expand");
  fs::create_directories(folder / "shows" / "1994");
  fs::create_directories(folder / "shows" / "myshow");
  fs::create_directories(folder / "shows" / "site" / "shows");  // a site made among them
  // Each file holds just "x", so the choice can rest only on names. Left out are another
  // extension, a hidden file and everything below the folder marked by .marquee-site. A folder
  // with a show.toml is one show, so picture.blk inside it is not listed.
  for (const char* name :
       {"b.blk", "A.EXE", "readme.txt", ".hidden.blk", "1994/c.bin", "myshow/show.toml",
        "myshow/picture.blk", "site/.marquee-site", "site/shows/show.blk"}) {
    folder.write(std::string("shows/") + name, "x");
  }
  const std::string base = (folder / "shows").string();
  // The result is in order of path: 1994/c.bin, A.EXE, b.blk, myshow. A path named outright is
  // passed on as it is, here one that is neither a show's extension nor an existing file.
  EXPECT_EQ(expand_site_shows({base, "named.txt"}),
            (std::vector<std::string>{base + "/1994/c.bin", base + "/A.EXE", base + "/b.blk",
                                      base + "/myshow", "named.txt"}));
}

TEST(Site, SearchWordsAreLettersAndDigitsInSmallLettersEachOnce) {
  // Words come in order of first appearance. Any other character parts them, so £5 gives 5 and
  // don't gives don and t, while accented and Greek letters are folded like the rest.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"Hello, hello WORLD 1994!", {"hello", "world", "1994"}},
      {"Café CAFÉ £5 naïve", {"café", "5", "naïve"}},
      {"ΣΩ σω don't", {"σω", "don", "t"}},
      {"", {}},
      {"... -- [x]", {"x"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(search_words(text), words) << text;
}

TEST(Site, ALanguageIsGuessedOnlyWhereTheTextsSmallWordsMakeItPlain) {
  // An empty string means no guess. The mixed case has five small words each of English and
  // German, so neither leads. The last has five English ones among 55 words, one in eleven, which
  // is too thin a share.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Visit the best computer shop in town. We have all the new games and you get the best "
       "prices for your money, now at our store.",
       "en"},
      {"Besuchen Sie uns in der Stadt! Wir haben die besten Preise und ein großes Angebot für "
       "Sie, jetzt auch mit Lieferung.",
       "de"},
      {"Venez chez nous pour les meilleurs prix ! Nous avons des ordinateurs et des jeux pour "
       "vous, avec livraison dans toute la ville.",
       "fr"},
      {"Visite nuestra tienda para los mejores precios y las ofertas más grandes, con servicio "
       "muy rápido por toda la ciudad y el país.",
       "es"},
      {"Vieni nel nostro negozio per i prezzi più bassi: tutti gli articoli della stagione sono "
       "in offerta, e che offerta!",
       "it"},
      {"Kom naar onze winkel voor de beste prijzen, met een groot aanbod van computers en "
       "spellen; wij zijn ook op zondag open.",
       "nl"},
      {"PIZZA PALACE ... 555-0199 ... $9.99 MARGHERITA ... CALZONE ... OPEN 11-23", ""},  // names
      {"The best!", ""},                               // too few words
      {"the and of to with und der die mit für", ""},  // two languages
      {"the and of to for zorbel quillow marzipan fennick oblong trundle wisp gantry pomelo "
       "skerry alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron "
       "pi rho sigma tau upsilon phi chi psi omega one two three four five six seven eight nine "
       "ten eleven twelve thirteen fourteen fifteen sixteen",
       ""},  // a small part of the text
  };
  for (const auto& [text, language] : cases) EXPECT_EQ(guess_language(text), language) << text;
}

TEST(Site, NamesInOtherEncodingsBecomeWellFormedUtf8) {
  // Each byte outside a well-formed sequence becomes its own U+FFFD: the three bytes of the
  // surrogate give three, and the two left of the cut emoji give two. Well-formed text passes
  // through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                                              // é
      {"caf\xE9", "caf\xEF\xBF\xBD"},                                              // Latin-1
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                    // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                    // a surrogate
      {"\xF0\x9F\x98\x80 \xF0\x9F", "\xF0\x9F\x98\x80 \xEF\xBF\xBD\xEF\xBF\xBD"},  // cut short
  };
  for (const auto& [text, fixed] : cases) EXPECT_EQ(well_formed_utf8(text), fixed) << text;
}

}  // namespace
}  // namespace marquee
