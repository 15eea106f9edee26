#include "window/folder_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace marquee {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t ms = 1'000'000;

class FolderWatch : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("marquee-watch-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "fonts");
    write("show.toml", "[text]\nfile = \"text.txt\"\n");
    write("text.txt", "HELLO");
    write("fonts/big.psf", "font");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each write moves the file's time on by a second, so a change never hides in the
  // resolution of the file system's clock.
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    fs::last_write_time(dir_ / name, base_time_ + std::chrono::seconds(++writes_));
  }

  fs::path dir_;
  fs::file_time_type base_time_ = fs::file_time_type::clock::now();
  int writes_ = 0;
};

TEST_F(FolderWatch, ReportsEachChangeOfTheShowsFilesButNotOfEditorFiles) {
  struct Case {
    const char* what;
    std::function<void(FolderWatch&)> edit;
    bool reported;
  };
  const Case cases[] = {
      {"an edited text", [](FolderWatch& t) { t.write("text.txt", "HELLO, WORLD"); }, true},
      {"a file saved with the same size", [](FolderWatch& t) { t.write("text.txt", "HOLLE"); },
       true},
      {"a file in a subfolder", [](FolderWatch& t) { t.write("fonts/big.psf", "FONT"); }, true},
      {"a new file", [](FolderWatch& t) { t.write("picture.png", "png"); }, true},
      {"a removed file", [](FolderWatch& t) { fs::remove(t.dir_ / "text.txt"); }, true},
      {"a swap file", [](FolderWatch& t) { t.write(".show.toml.swp", "swap"); }, false},
      {"a backup file", [](FolderWatch& t) { t.write("text.txt~", "HELLO"); }, false},
      {"an autosave file", [](FolderWatch& t) { t.write("#text.txt#", "HELL"); }, false},
      {"a file in a hidden folder",
       [](FolderWatch& t) {
         fs::create_directories(t.dir_ / ".git");
         t.write(".git/index", "index");
       },
       false},
  };
  for (const Case& c : cases) {
    SetUp();
    FolderWatcher watcher(dir_, 0);
    c.edit(*this);
    EXPECT_FALSE(watcher.poll(250 * ms)) << c.what << ": reported before the files held still";
    EXPECT_EQ(watcher.poll(500 * ms), c.reported) << c.what;
    EXPECT_FALSE(watcher.poll(750 * ms)) << c.what << ": reported twice";
    TearDown();
  }
}

TEST_F(FolderWatch, WaitsUntilTheFilesHoldStillAndReportsOncePerChange) {
  FolderWatcher watcher(dir_, 0);
  EXPECT_FALSE(watcher.poll(250 * ms));  // nothing changed

  // A file written bit by bit over a second: no report while it grows.
  std::string text = "HELLO";
  for (std::int64_t t = 500; t <= 1500; t += 250) {
    text += " AGAIN";
    write("text.txt", text);
    EXPECT_FALSE(watcher.poll(t * ms)) << "at " << t << " ms";
  }
  // Polls between the scans do not look at the folder: the change seen at 1500 ms must hold
  // still over a whole interval of scans before it counts.
  EXPECT_FALSE(watcher.poll(1600 * ms));
  EXPECT_FALSE(watcher.poll(1700 * ms));
  EXPECT_TRUE(watcher.poll(1750 * ms));
  EXPECT_FALSE(watcher.poll(2000 * ms));
  EXPECT_FALSE(watcher.poll(5000 * ms));

  // The next change is the next report.
  write("show.toml", "[text]\nfile = \"text.cp437\"\n");
  EXPECT_FALSE(watcher.poll(5250 * ms));
  EXPECT_TRUE(watcher.poll(5500 * ms));
}

TEST_F(FolderWatch, AFolderThatGoesAwayIsAChangeAndNoError) {
  FolderWatcher watcher(dir_, 0);
  fs::remove_all(dir_);
  EXPECT_FALSE(watcher.poll(250 * ms));
  EXPECT_TRUE(watcher.poll(500 * ms));  // the build then says what is missing
  EXPECT_FALSE(watcher.poll(750 * ms));
}

}  // namespace
}  // namespace marquee
