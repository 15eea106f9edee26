// marquee build, extract and check as an author runs them, and show folders given to the
// commands that play a show.
#include <gtest/gtest.h>

#include "support/command.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

using testing::TempFolder;

using Result = testing::CommandResult;

Result run(const std::string& arguments) {
  return testing::run_marquee(arguments);
}

// Compares the images from first_field to the end, lengths included. The bytes before the first
// field are left out, so two blocks that differ only there still count as the same show.
bool same_block(const ShowBlock& a, const ShowBlock& b) {
  return std::ranges::equal(a.image().subspan(ShowBlock::first_field),
                            b.image().subspan(ShowBlock::first_field));
}

TEST(AuthoringCli, ExtractThenBuildGivesBackTheShow) {
  TempFolder work("cli-round-trip");
  const std::string folder = (work / "show").string(), block = (work / "show.blk").string();
  Result r = run("extract -o " + folder);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = run("build " + folder + " -o " + block);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The whole output is compared, so one extra line, such as a warning on the extracted folder,
  // fails the test.
  EXPECT_EQ(r.output, "marquee build: show written to " + block + ", 128.5 kB\n");
  EXPECT_TRUE(same_block(load_show_file(block).block, make_builtin_show()));

  // Nothing is overwritten unasked.
  r = run("build " + folder + " -o " + block);
  // Folder and block both still exist from the first half, so each command has to refuse on
  // account of its own target.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("exists already (--force replaces it)"), std::string::npos) << r.output;
  r = run("extract -o " + folder);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("has files already (--force writes into it)"), std::string::npos)
      << r.output;
  EXPECT_EQ(run("build " + folder + " -o " + block + " --force").exit_code, 0);
  EXPECT_EQ(run("extract -o " + folder + " --force").exit_code, 0);
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
    // Only the direct entries of the work folder are looked at, which is where the block was
    // written.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST(AuthoringCli, BuildWritesTheBlockIntoACopyOfAnExecutable) {
  TempFolder work("cli-exe");
  // A stand-in player: an MZ header and code up to the block, with a block of its own after.
  std::vector<std::uint8_t> base(0x1230 + ShowBlock::image_size, 0x90);
  // The MZ signature is all the header this base has; the other header bytes stay 0x90. The block
  // starts at 0x1230 and runs to the end of the file.
  base[0] = 'M';
  base[1] = 'Z';
  work.write("player.exe", base);
  std::filesystem::create_directories(work / "show");
  work.write("show/show.toml", "[effects]\nentrance = \"fade_in\"\n");
  const Result r = run("build " + (work / "show").string() + " --exe " +
                       (work / "player.exe").string() + " -o " + (work / "new.exe").string());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::vector<std::uint8_t> exe = work.read("new.exe");
  ASSERT_EQ(exe.size(), base.size());
  // The player's code, the 10 bytes before the first field included, is the base's.
  EXPECT_TRUE(std::equal(base.begin() + 6, base.begin() + 0x123A, exe.begin() + 6));
  // Bytes 2 to 5 of an MZ header hold the file size: the bytes used in the last 512-byte page,
  // then the number of pages, rounded up. A size of 1000 gives 488 and 2. The base has 0x90 there,
  // so build must fill them in, and the code comparison above starts at byte 6 for that reason.
  EXPECT_EQ(exe[2] | exe[3] << 8, static_cast<int>(exe.size() % 512));
  EXPECT_EQ(exe[4] | exe[5] << 8, static_cast<int>((exe.size() + 511) / 512));
  const LoadedShow loaded = load_show_file(work / "new.exe");
  EXPECT_EQ(loaded.kind, "executable");
  // The effect named fade_in in show.toml reads back from the block as number 9.
  EXPECT_EQ(loaded.block.entrance_effect(), 9);
  EXPECT_TRUE(loaded.warnings.empty());

  // 2 + 100 = 102 bytes, the size the message must quote; the file ends long before 0x1230.
  work.write("short.exe", std::string("MZ") + std::string(100, 'x'));
  const Result bad = run("build " + (work / "show").string() + " --exe " +
                         (work / "short.exe").string() + " -o " + (work / "bad.exe").string());
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.output.find("short.exe: 102 bytes"), std::string::npos) << bad.output;
}

// The steps share one folder, and each rewrites only the file it names. What an earlier step wrote
// stays in force until it is replaced.
TEST(AuthoringCli, CheckExitsWithOneOnAnErrorOnly) {
  TempFolder work("cli-check");
  work.write("show.toml", "[scroller]\nfont = 2\n");
  work.write("text.txt", "fine[END]");
  Result r = run("check " + work.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find(": 0 errors, 0 warnings"), std::string::npos) << r.output;

  work.write("text.txt", "odd [x] but legal[END]");
  r = run("check " + work.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The bracket follows the four characters of "odd ", so its offset, counted from 0, is 4 and its
  // column, counted from 1, is 5.
  EXPECT_NE(r.output.find("text.txt:1:5: text offset 4: warning:"), std::string::npos) << r.output;

  work.write("text.txt", "broken [Tf 9][END]");
  r = run("check --json " + work.path().string());
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("\"code\": \"font-number\""), std::string::npos) << r.output;

  // A folder that does not build is an error too, told in the same form.
  work.write("show.toml", "[scroller]\nband_row = -1\n");
  // text.txt still holds the broken command here, but the code looked for is the one for the
  // folder.
  r = run("check --json " + work.path().string());
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_NE(r.output.find("\"code\": \"folder\""), std::string::npos) << r.output;

  EXPECT_EQ(run("check").exit_code, 0);  // the built-in show
}

TEST(AuthoringCli, CommandsThatPlayAShowTakeAFolder) {
  TempFolder work("cli-play-folder");
  work.write("show.toml", "[scroller]\nfont = 0\n");
  work.write("text.txt", "[Tc 40]folder show[END]");
  Result r = run("info " + work.path().string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The drawn text is quoted without the [Tc 40] command in front of it.
  EXPECT_NE(r.output.find("draws \"folder show\""), std::string::npos) << r.output;
  r = run("trace " + work.path().string() + " --key-at 0.2 -o " + (work / "t.jsonl").string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  r = run("info " + (work / "nowhere").string());
  EXPECT_NE(r.exit_code, 0);
  work.write("show.toml", "[scroller]\nfont = 1000\n");
  r = run("info " + work.path().string());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("show.toml:2:8: scroller.font must be a whole number from 0 to 255"),
            std::string::npos)
      << r.output;
}

}  // namespace
}  // namespace marquee
