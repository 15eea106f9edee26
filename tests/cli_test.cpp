// The marquee command as a user runs it: exit codes and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/command.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Result = marquee::testing::CommandResult;

Result run(const std::string& arguments) {
  return marquee::testing::run_marquee(arguments);
}

// The same name gives the same path on every run, so files left by a run that broke off are still
// there the next time. Tests that would trip over them remove the path before they start.
std::filesystem::path temp(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("marquee-cli-test-" + name);
}

// A missing or empty file gives an empty string, so the caller's prefix check fails with a message
// instead of crashing.
std::string last_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

TEST(Cli, TraceOfTheBuiltinShowEndsWithExitCodeZero) {
  const auto out = temp("trace.jsonl");
  const Result r = run("trace --key-at 3 -o " + out.string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The line is compared as text, so the order of the fields counts: "ev" has to come first and
  // "code" last.
  EXPECT_TRUE(last_line(out).starts_with("{\"ev\":\"exit\",")) << last_line(out);
  EXPECT_TRUE(last_line(out).ends_with(",\"code\":0}"));
  std::filesystem::remove(out);
}

TEST(Cli, FramesAtTimesAreWrittenAsPng) {
  const auto dir = temp("frames");
  // Frames from an earlier run would satisfy the exists checks below even if this run wrote none.
  std::filesystem::remove_all(dir);
  const Result r = run("frames --at 0.5,1 -o " + dir.string());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The name carries the frame number in six digits, at 70 frames a second: 0.5 s is frame 35 and
  // 1 s is frame 70.
  EXPECT_TRUE(std::filesystem::exists(dir / "frame-000035.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "frame-000070.png"));
  std::filesystem::remove_all(dir);
}

TEST(Cli, ErrorsNameTheFileOrOptionAndExitNonZero) {
  const auto bad = temp("bad.exe");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // marquee opens it.
  std::ofstream(bad) << "MZ too short";
  struct {
    std::string arguments, message;
  } const cases[] = {
      {"trace /no/such/show.exe -o -", "/no/such/show.exe: no such file"},
      {"trace " + bad.string() + " -o -", "bytes missing"},
      {"trace --set no_such_field=1 -o -", "no field named 'no_such_field'"},
      {"trace --set entrance_effect=256 -o -", "does not fit entrance_effect"},
      {"trace --set text=1 -o -", "'text' is a table"},
      {"trace --key-at soon -o -", "--key-at: 'soon' is not a time (seconds as 12.5"},
      {"frames -o " + temp("none").string(), "give --at"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.arguments);
    EXPECT_NE(r.exit_code, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  std::filesystem::remove(bad);
}

TEST(Cli, SetOverridesAFieldBeforeTheRun) {
  // Both settings must take effect in one run. The second also covers hexadecimal input: 0x20 is 2
  // * 16 = 32, which info prints in decimal.
  const Result r = run("info --set entrance_effect=7 --set band_y=0x20");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("entrance  7 wipe_columns_to_centre"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("band row 32"), std::string::npos) << r.output;
}

}  // namespace

namespace {

// Outputs are renamed into place when complete; a device target must be written, never replaced.
// Writers that go back into their file (WAV, GIF) finish it aside and copy it into the pipe.
TEST(Cli, OutputToADeviceWritesIntoIt) {
  const auto fifo = temp("fifo");
  // mkfifo fails if the path exists, so a leftover pipe has to go first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string demo = MARQUEE_DEMO_DIR;
  for (const std::string& command :
       std::vector<std::string>{"wav --max-seconds 0.5", "render --max-seconds 0.2 --format gif",
                                "tune " + demo + "/tune.mml", "build " + demo}) {
    // A reader drains the pipe while marquee writes to it.
    const Result r =
        run(command + " -o " + fifo.string() + " & cat " + fifo.string() + " > /dev/null; wait $!");
    // The shell line ends with wait $!, so this is the exit code of marquee in the background and
    // not that of cat.
    EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.output;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << command << " replaced the pipe";
  }
  std::filesystem::remove(fifo);
}

}  // namespace
