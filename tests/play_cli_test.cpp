// `marquee play` where there is no display: a clear message and a way out, not a crash.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Result {
  int exit_code;
  std::string output;
};

Result run_without_display(const std::string& arguments) {
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11,wayland " +
                              std::string(MARQUEE_BINARY) + " " + arguments + " 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    output.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  return {WEXITSTATUS(status), output};
}

TEST(PlayCommand, WithoutADisplaySaysSoAndHowToRenderTheShowInstead) {
  const Result r = run_without_display("play --mute");
  EXPECT_NE(r.exit_code, 0) << r.output;
  for (const char* part :
       {"no display is available", "X11 or Wayland", "marquee frames", "marquee wav"}) {
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  }
}

TEST(PlayCommand, OptionErrorsComeBeforeTheWindow) {
  struct {
    std::string arguments, message;
  } const cases[] = {
      {"play --dos-screen /no/such/screen.txt", "/no/such/screen.txt: cannot be opened"},
      {"play --volume 101", "--volume"},
      {"play --scale 0", "--scale"},
      {"play --renderer vulkan", "--renderer"},
  };
  for (const auto& c : cases) {
    const Result r = run_without_display(c.arguments);
    EXPECT_NE(r.exit_code, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

}  // namespace
