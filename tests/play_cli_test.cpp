// `marquee play` where there is no display: a clear message and a way out, not a crash.
#include <gtest/gtest.h>

#include "support/command.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace {

using Result = marquee::testing::CommandResult;

// Unsets both display variables and limits SDL to its x11 and wayland drivers, so it cannot fall
// back on one that needs no display, even on a desktop machine. Error output is merged into
// `output`, where the tests look for messages; `arguments` is not quoted, so spaces split it.
Result run_without_display(const std::string& arguments) {
  return marquee::testing::run_command(
      "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11,wayland " +
      std::string(MARQUEE_BINARY) + " " + arguments + " 2>&1");
}

TEST(PlayCommand, WithoutADisplaySaysSoAndHowToRenderTheShowInstead) {
  const Result r = run_without_display("play --mute");
  EXPECT_NE(r.exit_code, 0) << r.output;
  for (const char* part :
       {"no display is available", "X11 or Wayland", "marquee frames", "marquee wav"}) {
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  }
}

// Every run here fails for want of a display anyway, so the exit code alone proves little: the
// option's own message shows it was checked first.
TEST(PlayCommand, OptionErrorsComeBeforeTheWindow) {
  struct {
    // `message` is a fragment to find, not the whole output. /dev/zero never ends, so its case
    // also needs reading to stop at a limit.
    std::string arguments, message;
  } const cases[] = {
      {"play --dos-screen /no/such/screen.txt", "/no/such/screen.txt: no such file"},
      {"play --dos-screen /dev/zero",
       "/dev/zero is more than 1,048,576 bytes; a DOS screen is at most"},
      {"play --volume 101", "--volume"},
      {"play --scale 0", "--scale"},
      {"play --renderer vulkan", "--renderer"},
      {"play --watch", "--watch needs SHOW to be a show folder, and no SHOW was given"},
      {"play --watch /no/such/show.blk", "/no/such/show.blk is not a folder"},
      {"play --from soon", "--from: 'soon' is not a time"},
      {"play --from 30 --max-seconds 20", "--from: 30 is not before --max-seconds 20"},
  };
  for (const auto& c : cases) {
    const Result r = run_without_display(c.arguments);
    EXPECT_NE(r.exit_code, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

}  // namespace
