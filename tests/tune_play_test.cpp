// `marquee tune FILE --play`: the tune through the live player's sound path, with no window.
// SDL's disk driver stands in for the sound device and keeps what it was given in a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/command.hpp"
#include "support/temp_folder.hpp"

namespace {

using marquee::testing::CommandResult;
using marquee::testing::run_command;
using marquee::testing::TempFolder;

// Eight eighth notes at 240 beats a minute, a rest of a quarter of a second, then one more note:
// 18 + 5 + 2 timer ticks, about 1.4 s.
constexpr const char* short_tune = "T240 L8 CDEFGAB>C P4 C\n";

CommandResult tune_command(const std::string& environment, const std::string& arguments) {
  return run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " " +
                     std::string(MARQUEE_BINARY) + " tune " + arguments + " 2>&1");
}

int reported_sample_rate(const std::string& output) {
  const std::size_t at = output.find("sound at ");
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + std::strlen("sound at "));
}

TEST(TunePlayOption, PlaysTheTuneOnceOnTheSoundDeviceWithoutAWindow) {
  const TempFolder folder("tune-play");
  folder.write("short.mml", short_tune);
  const auto sound = folder / "device.raw";
  const auto notes = folder / "tune.toml";
  const CommandResult r =
      tune_command("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + sound.string(),
                   (folder / "short.mml").string() + " -o " + notes.string() + " --play");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The messages are tune's, though marquee-play plays it.
  EXPECT_EQ(r.output.find("marquee play"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("marquee tune: the time limit was reached at"), std::string::npos)
      << r.output;
  // --play comes after the other outputs, which are written as usual.
  EXPECT_TRUE(std::filesystem::exists(notes)) << r.output;
  EXPECT_EQ(r.output.find("notes = ["), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("no picture"), std::string::npos) << r.output;
  const int rate = reported_sample_rate(r.output);
  ASSERT_GT(rate, 0) << r.output;

  const std::vector<std::uint8_t> bytes = folder.read("device.raw");
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const double seconds = static_cast<double>(samples.size()) / rate;
  const double tune_seconds = 25 * 65536.0 / 1193180.0;
  // The device gets the whole tune, with a few tens of milliseconds of silence around it (a
  // little may be lost at the end on a busy machine, when the driver falls behind).
  EXPECT_GT(seconds, 0.9 * tune_seconds) << r.output;
  EXPECT_LT(seconds, tune_seconds + 0.4) << r.output;

  // Sound while the notes play, silence in the rest between them.
  const auto loud_in = [&](double from, double to) {
    std::size_t loud = 0;
    const auto first = static_cast<std::size_t>(from * rate);
    const auto last = std::min(samples.size(), static_cast<std::size_t>(to * rate));
    for (std::size_t i = first; i < last; ++i) loud += std::abs(samples[i]) > 1000;
    return static_cast<double>(loud) / static_cast<double>(last - first);
  };
  EXPECT_GT(loud_in(0.2, 0.9), 0.5);
  const double rest_start = 18 * 65536.0 / 1193180.0;
  EXPECT_LT(loud_in(rest_start + 0.1, rest_start + 0.2), 0.01);
}

TEST(TunePlayOption, WithoutASoundDeviceSaysSoAndPointsToWav) {
  const TempFolder folder("tune-play-no-device");
  folder.write("short.mml", short_tune);
  const CommandResult r =
      tune_command("SDL_AUDIODRIVER=no-such-driver", (folder / "short.mml").string() + " --play");
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("marquee play"), std::string::npos) << r.output;
  for (const char* part : {"marquee tune: ", "no sound device is available", "--wav"}) {
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  }
}

}  // namespace
