// The rules every command follows (docs/command-line.md), as one table over every command: the
// outputs (overwriting, a folder or an unwritable place as the target, standard output, a full
// disk, a file-size limit), the exit codes and the messages.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "support/command.hpp"
#include "support/temp_folder.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using marquee::testing::run_command;
using marquee::testing::TempFolder;

const std::string demo = MARQUEE_DEMO_DIR;

struct Writer {
  std::string command;    // the subcommand, for the message prefix
  std::string arguments;  // OUT stands for the output
  bool folder = false;    // the output is a folder
  std::string magic;      // how the output starts, when it goes to standard output
};

// Every output marquee writes.
const std::vector<Writer>& writers() {
  static const std::vector<Writer> all = {
      {"trace", "trace --max-seconds 3 -o OUT", false, "{\"ev\":"},
      {"wav", "wav --max-seconds 3 -o OUT", false, "RIFF"},
      {"render", "render --max-seconds 1 --format gif -o OUT", false, "GIF89a"},
      {"render", "render --max-seconds 1 --format webm -o OUT", false, "\x1a\x45\xdf\xa3"},
      {"render", "render --max-seconds 1 --format mp4 -o OUT", false, std::string("\0\0\0", 3)},
      {"render", "render --max-seconds 1 --format wav -o OUT", false, "RIFF"},
      {"build", "build " + demo + " -o OUT", false, ""},
      {"tune", "tune " + demo + "/tune.mml -o OUT", false, "#"},
      {"tune", "tune " + demo + "/tune.mml --wav OUT", false, "RIFF"},
      {"play", "play --sound-only --max-seconds 3 --trace OUT", false, "{\"ev\":"},
      {"frames", "frames --at 1,5 -o OUT", true, ""},
      // Frames of the picture: larger than the 4 kB that the file-size limit below lets through.
      {"render", "render --from 5 --to 5.1 --format png -o OUT", true, ""},
      {"extract", "extract -o OUT", true, ""},
  };
  return all;
}

struct Outcome {
  int exit_code;
  std::string out, err;
};

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string with_output(std::string arguments, const std::string& out) {
  arguments.replace(arguments.find("OUT"), 3, out);
  return arguments;
}

// marquee with the arguments after `prefix` (shell words run first), stdout and stderr kept
// apart. The sound-only player gets SDL's dummy sound device.
Outcome run_in(const TempFolder& scratch, const std::string& arguments,
               const std::string& prefix = "") {
  const fs::path out = scratch / "stdout", err = scratch / "stderr";
  const auto r = run_command(prefix + " SDL_AUDIODRIVER=dummy " + MARQUEE_BINARY + " " + arguments +
                             " > " + out.string() + " 2> " + err.string() + "; echo $?");
  Outcome run{std::stoi(r.output), file_text(out), file_text(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

// Every line on stderr starts "marquee COMMAND:".
void expect_prefixed(const Outcome& r, const std::string& command, const std::string& what) {
  std::istringstream lines(r.err);
  const std::string prefix = command.empty() ? "marquee: " : "marquee " + command + ": ";
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with(prefix)) << what << "\n" << line;
  }
}

void expect_contains(const std::string& text, const std::string& part, const std::string& what) {
  EXPECT_NE(text.find(part), std::string::npos) << what << "\n" << text;
}

// What a folder holds besides the test's own files, so that a failed output shows.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "stdout" && name != "stderr") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An old output at `target`: a file, or a folder the writer may replace under --force.
void make_old_output(const Writer& w, const fs::path& target) {
  if (!w.folder) {
    std::ofstream(target) << "old";
    return;
  }
  fs::create_directories(target);
  std::ofstream(target / (w.command == "extract" ? "show.toml" : "frame-999999.png")) << "old";
}

std::string old_content(const Writer& w, const fs::path& target) {
  return w.folder ? file_text(target / (w.command == "extract" ? "show.toml" : "frame-999999.png"))
                  : file_text(target);
}

TEST(CommandLine, EveryWriterRefusesToReplaceWithoutForceAndReplacesWithIt) {
  TempFolder scratch("cli-overwrite");
  for (const Writer& w : writers()) {
    const fs::path target = scratch / "out";
    make_old_output(w, target);
    const Outcome refused = run_in(scratch, with_output(w.arguments, target.string()));
    EXPECT_EQ(refused.exit_code, 1) << w.arguments << "\n" << refused.err;
    expect_contains(refused.err,
                    target.string() + (w.folder ? " has files already" : " exists already"),
                    w.arguments);
    expect_prefixed(refused, w.command, w.arguments);
    EXPECT_EQ(old_content(w, target), "old") << w.arguments;

    const Outcome forced = run_in(scratch, with_output(w.arguments, target.string()) + " --force");
    EXPECT_EQ(forced.exit_code, 0) << w.arguments << "\n" << forced.err;
    expect_prefixed(forced, w.command, w.arguments);
    EXPECT_NE(old_content(w, target), "old") << w.arguments;
    EXPECT_EQ(listing(scratch.path()), std::vector<std::string>{"out"}) << w.arguments;
    fs::remove_all(target);
  }
}

TEST(CommandLine, AnUnfitTargetIsRefusedAtOnceWithTheSystemsReason) {
  TempFolder scratch("cli-targets");
  std::ofstream(scratch / "a-file") << "x";
  fs::create_directories(scratch / "a-folder");
  for (const Writer& w : writers()) {
    struct {
      fs::path target;
      std::string reason;
    } const cases[] = {
        {scratch / "nowhere" / "x", "No such file or directory"},
        {scratch / "a-file" / "x", "Not a directory"},
        {w.folder ? scratch / "a-file" : scratch / "a-folder",
         w.folder ? "Not a directory" : "Is a directory"},
    };
    for (const auto& c : cases) {
      const Outcome r = run_in(scratch, with_output(w.arguments, c.target.string()));
      EXPECT_EQ(r.exit_code, 1) << w.arguments << " " << c.target;
      expect_contains(
          r.err, "marquee " + w.command + ": cannot write " + c.target.string() + ": " + c.reason,
          w.arguments);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // said at once
    }
    EXPECT_EQ(listing(scratch.path()), (std::vector<std::string>{"a-file", "a-folder"}))
        << w.arguments;
    EXPECT_TRUE(fs::is_empty(scratch / "a-folder")) << w.arguments;
  }
}

TEST(CommandLine, DashIsStandardOutputForEveryFileOutput) {
  TempFolder scratch("cli-stdout");
  for (const Writer& w : writers()) {
    const Outcome r = run_in(scratch, with_output(w.arguments, "-"));
    if (w.folder) {
      EXPECT_EQ(r.exit_code, 2) << w.arguments << "\n" << r.err;
      expect_contains(r.err, "the output is a folder", w.arguments);
    } else {
      EXPECT_EQ(r.exit_code, 0) << w.arguments << "\n" << r.err;
      EXPECT_GT(r.out.size(), 100u) << w.arguments;
      EXPECT_TRUE(r.out.starts_with(w.magic)) << w.arguments;
    }
    expect_prefixed(r, w.command, w.arguments);
    EXPECT_TRUE(listing(scratch.path()).empty()) << w.arguments;
  }
}

TEST(CommandLine, WavOnStandardOutputHasItsLengthForSox) {
  if (run_command("command -v sox").exit_code != 0) GTEST_SKIP() << "sox is not installed";
  const auto r = run_command(std::string(MARQUEE_BINARY) +
                             " wav --max-seconds 2.5 -o - 2>/dev/null | sox -t wav - -n stat 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  expect_contains(r.output, "Length (seconds):      2.500000", "sox stat");
}

// A writer that fails leaves nothing behind, and the old output stays as it was, however far
// it got: on a full disk (nothing can be written) and under a file-size limit (the first 4 kB
// can, as when a disk fills during the run).
void expect_every_writer_fails_cleanly(const TempFolder& scratch, const fs::path& place,
                                       const std::string& prefix, const std::string& reason,
                                       const std::function<void()>& after_old_output) {
  for (const Writer& w : writers()) {
    const fs::path target = place / "out";
    fs::remove_all(target);
    make_old_output(w, target);
    after_old_output();
    const auto before = listing(place);
    const Outcome r =
        run_in(scratch, with_output(w.arguments, target.string()) + " --force", prefix);
    EXPECT_EQ(r.exit_code, 1) << w.arguments << "\n" << r.err;
    expect_contains(r.err, "cannot write " + target.string(), w.arguments);
    expect_contains(r.err, reason, w.arguments);
    EXPECT_EQ(r.err.find(".partial"), std::string::npos) << r.err;  // named as the user knows it
    expect_prefixed(r, w.command, w.arguments);
    EXPECT_EQ(old_content(w, target), "old") << w.arguments;
    EXPECT_EQ(listing(place), before) << w.arguments;
    fs::remove_all(target);
  }
}

TEST(CommandLine, EveryWriterFailsCleanlyUnderAFileSizeLimit) {
  TempFolder scratch("cli-file-size");
  fs::create_directories(scratch / "place");
  expect_every_writer_fails_cleanly(scratch, scratch / "place", "trap '' XFSZ; ulimit -f 4;",
                                    "File too large", [] {});
}

TEST(CommandLine, EveryWriterFailsCleanlyOnAFullDisk) {
  TempFolder scratch("cli-full-disk");
  const fs::path disk = scratch / "disk";
  fs::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=300k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (the file-size limit covers the same)";
  }
  struct Unmount {
    const fs::path& at;
    ~Unmount() { umount(at.c_str()); }
  } const unmount{disk};
  // Each old output first, then the rest of the disk filled.
  const std::string fill =
      "dd if=/dev/zero of=" + (disk / "filler").string() + " bs=4k 2>/dev/null";
  expect_every_writer_fails_cleanly(scratch, disk, "", "No space left on device", [&] {
    fs::remove(disk / "filler");
    run_command(fill);
  });
}

// A file of 128,464 random bytes: the loader takes it, as it takes any block of that size.
std::string random_block(const TempFolder& scratch) {
  std::uint32_t state = 12345;
  std::string bytes(128'464, '\0');
  for (char& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<char>(state >> 24);
  }
  scratch.write("random.blk", bytes);
  return (scratch / "random.blk").string();
}

TEST(CommandLine, UsageErrorsRunFailuresAndEmptyRunsHaveTheirExitCodes) {
  TempFolder scratch("cli-codes");
  scratch.write("empty.mml", "");
  scratch.write("binary.mml", std::string("T120 C\0\x1b[2J", 11));
  scratch.write("escape.mml", std::string("T120 C\x1b[2J"));
  const std::string random = random_block(scratch);
  const std::string x = (scratch / "x").string();
  struct {
    std::string command, arguments;
    int exit_code;
    std::string message;
  } const cases[] = {
      {"", "", 0, "Subcommands:"},
      {"", "--help", 0, "render"},
      {"", "--version", 0, "marquee 0."},
      {"", "rendr", 2, "unknown command 'rendr'; did you mean render?"},
      {"", "foo", 2, "unknown command 'foo'"},
      {"trace", "trace --bogus -o -", 2, "--bogus"},
      {"wav", "wav --forse -o " + x, 2,
       "unknown option or argument '--forse'; did you mean --force?"},
      {"frames", "frames --every 0 -o " + x, 2, "--every: 0 is outside 1..1000000000"},
      {"tune", "tune " + demo + "/tune.mml --track 0", 2, "--track: 0 is outside 1..65535"},
      {"wav", "wav --rate 5 -o " + x, 2, "--rate: 5 is outside 8000..192000"},
      {"trace", "trace --max-seconds 1e99 -o -", 2, "1e99 is beyond the longest run"},
      {"trace", "trace --max-seconds -1 -o -", 2, "-1 is below 0 seconds"},
      {"play", "play --mute --volume 30", 2, "--mute excludes --volume"},
      {"render", "render --format wav --max-seconds 1 -o " + x + ".gif", 2, "does not match"},
      {"render", "render -o " + x + ".avi", 2, "cannot tell the format"},
      {"render", "render -o -", 2, "-o - needs --format: mp4, webm, gif or wav"},
      // Runs that would produce nothing.
      {"wav", "wav --max-seconds 0 -o " + x, 2, "--max-seconds: 0 leaves nothing to run"},
      {"frames", "frames --at 5 --max-seconds 2 -o " + x, 2, "that frame would never be shown"},
      {"frames", "frames --at 1,,2 -o " + x, 2, "--at: an empty time in '1,,2'"},
      {"trace", "trace --key-at 5 --max-seconds 2 -o -", 2, "the key would never be pressed"},
      {"tune", "tune " + (scratch / "empty.mml").string(), 2, "holds no notes"},
      {"tune", "tune " + demo + "/tune.mml --track 2", 2, "applies to MIDI files only"},
      // The input or the run failed.
      {"trace", "trace /no/such/show.blk -o -", 1, "/no/such/show.blk"},
      {"check", "check " + random, 1, "error"},
      {"tune", "tune " + (scratch / "binary.mml").string(), 1,
       "binary.mml: not a text file (a NUL byte at offset 6)"},
      // Bytes from the file are shown, not sent to the terminal.
      {"tune", "tune " + (scratch / "escape.mml").string(), 1, "'\\x1B' is not a PLAY command"},
      // A file that is no show plays, with one warning.
      {"trace", "trace " + random + " --max-seconds 1 -o " + x, 0,
       random + " does not look like a show ('marquee check' finds"},
  };
  for (const auto& c : cases) {
    const Outcome r = run_in(scratch, c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.arguments << "\n" << r.err;
    expect_contains(r.err + r.out, c.message, c.arguments);
    if (c.arguments.find("help") == std::string::npos && !c.arguments.empty() &&
        c.arguments != "--version") {
      expect_prefixed(r, c.command, c.arguments);
      if (c.exit_code != 0 && !r.err.empty()) {
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      }
    }
    fs::remove_all(x);
  }
}

}  // namespace

namespace {

TEST(CommandLine, InstallPutsTheProgramsManualPageAndCompletionsUnderThePrefix) {
  TempFolder prefix("cli-install");
  const auto r = run_command("cmake --install " + std::string(MARQUEE_BUILD_DIR) + " --prefix " +
                             prefix.path().string() + " 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* file :
       {"bin/marquee", "bin/marquee-play", "bin/marquee-render", "share/man/man1/marquee.1",
        "share/bash-completion/completions/marquee", "share/zsh/site-functions/_marquee"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  // Made from the option definitions: every command and its options are in them.
  const std::string man = file_text(prefix / "share/man/man1/marquee.1");
  const std::string bash = file_text(prefix / "share/bash-completion/completions/marquee");
  for (const char* part : {"render", "--max-seconds", "--force", "--key-at", "extract"}) {
    std::string in_roff;  // hyphens are escaped there
    for (const char c : std::string(part))
      in_roff += c == '-' ? std::string("\\-") : std::string(1, c);
    expect_contains(man, in_roff, "man page");
    expect_contains(bash, part, "bash completion");
  }
  // The installed marquee finds its play and render programs beside it.
  const auto version = run_command((prefix / "bin/marquee").string() + " render --help");
  EXPECT_EQ(version.exit_code, 0) << version.output;
}

}  // namespace

#include "app/progress.hpp"

namespace {

TEST(ProgressLine, FitsTheTerminalWithPercentTimesAndSpeed) {
  for (const int width : {200, 80, 50, 20}) {
    const std::string line = marquee::ProgressLine::line("render", 0.25, 12, 3.5, width);
    EXPECT_LT(static_cast<int>(line.size()), width) << line;
    if (width >= 50) {
      for (const char* part : {"25%", "0:12 elapsed", "0:36 left"}) {
        expect_contains(line, part, "width " + std::to_string(width));
      }
    }
  }
  expect_contains(marquee::ProgressLine::line("render", 0.25, 12, 3.5, 200), "3.5x real time",
                  "wide");
}

// In a terminal of 50 columns the progress stays on one line that rewrites itself.
TEST(ProgressLine, ARenderInANarrowTerminalKeepsToOneLine) {
  if (run_command("command -v tmux").exit_code != 0) GTEST_SKIP() << "tmux is not installed";
  TempFolder scratch("cli-progress");
  const std::string session = "marquee-progress-" + std::to_string(getpid());
  const std::string done = (scratch / "done").string();
  run_command("tmux new-session -d -s " + session + " -x 50 -y 10 '" + MARQUEE_BINARY +
              " render --max-seconds 15 -o " + (scratch / "x.mp4").string() + "; touch " + done +
              "; sleep 60'");
  std::string during;
  for (int i = 0; i < 600 && !fs::exists(done); ++i) {
    const std::string pane = run_command("tmux capture-pane -p -t " + session).output;
    if (pane.find("% ") != std::string::npos && pane.find("left") != std::string::npos) {
      during = pane;
    }
    usleep(100'000);
  }
  // -J: the summary as one line, however the pane wraps it.
  const std::string after = run_command("tmux capture-pane -p -J -t " + session).output;
  run_command("tmux kill-session -t " + session);
  expect_contains(during, "marquee render:", "during the render");
  // One line, and the summary in its place at the end.
  EXPECT_EQ(during.find_first_not_of('\n', during.find('\n')), std::string::npos) << during;
  expect_contains(after, "written to", "after the render");
  EXPECT_EQ(after.find("elapsed"), std::string::npos) << after;
}

}  // namespace

namespace {

// The sound and video libraries' own diagnostics stay off the terminal; marquee says what
// failed in one line of its own.
TEST(CommandLine, LibrariesChatterNotWhereThereIsNoSoundCardOrDisplay) {
  TempFolder scratch("cli-chatter");
  struct {
    std::string prefix, arguments, chatter;
  } const cases[] = {
      {"SDL_AUDIODRIVER=alsa", "play --sound-only --max-seconds 0.1", "ALSA lib"},
      {"env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR", "play --mute", "XDG_RUNTIME_DIR"},
  };
  for (const auto& c : cases) {
    const auto r = run_command(c.prefix + " " + MARQUEE_BINARY + " " + c.arguments + " 2>&1");
    EXPECT_EQ(r.output.find(c.chatter), std::string::npos) << c.arguments << "\n" << r.output;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.starts_with("marquee play: ")) << c.arguments << "\n" << line;
    }
  }
}

}  // namespace
