// The trace's screen and DAC hashes, remembered between waits, against hashing everything anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "kit/trace_writer.hpp"
#include "machine/machine.hpp"

namespace marquee {
namespace {

// Checks that hashes which remember earlier work equal hashes computed from scratch, first on a
// plain byte sequence and then on a machine's screen and DAC. One remembering object lives through
// all the steps of a test, because a stale block can only show up after an earlier call. The edits
// build on each other, so the order of the steps is part of the test.
TEST(RememberedHash, IsTheHashOfEverySequenceWhateverChanged) {
  // Each step edits the bytes; the remembered hash must equal the hash of the whole sequence.
  struct Step {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> edit;
  };
  const Step steps[] = {
      {"first hash", [](auto&) {}},
      {"unchanged", [](auto&) {}},
      {"the first byte", [](auto& b) { b[0] ^= 1; }},
      {"the last byte", [](auto& b) { b.back() ^= 0x80; }},
      {"the last byte of a block", [](auto& b) { b[RememberedHash::block_bytes - 1] = 7; }},
      {"the first byte of a block", [](auto& b) { b[3 * RememberedHash::block_bytes] = 9; }},
      {"two far apart", [](auto& b) { b[5] = 1, b[b.size() - 5] = 2; }},
      {"changed and changed back", [](auto& b) { b[700] = b[700]; }},
      {"shorter (a partial last block)", [](auto& b) { b.resize(b.size() - 100); }},
      {"longer", [](auto& b) { b.resize(b.size() + 1000, 0x55); }},
      {"empty", [](auto& b) { b.clear(); }},
      {"from empty", [](auto& b) { b.assign(10, 3); }},
  };
  std::vector<std::uint8_t> bytes(64000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  RememberedHash remembered;
  for (const Step& step : steps) {
    step.edit(bytes);
    EXPECT_EQ(remembered.of(bytes), fnv1a64(bytes)) << step.what;
  }
}

TEST(ScreenHashes, FollowTheScreenAndTheDacAcrossModesAndWrites) {
  Machine pc;
  ScreenHashes hashes;
  // Asks the same ScreenHashes each time, so every check also tests what it kept from the one
  // before.
  const auto check = [&](const char* what) {
    EXPECT_EQ(hashes.screen(pc), screen_hash(pc)) << what;
    EXPECT_EQ(hashes.dac(pc), fnv1a64(pc.dac())) << what;
  };
  check("power-on text screen");
  // Cell 1999 is the last of 80 x 25, at two bytes a cell, so this is byte 3999 of 4000.
  pc.write_memory_byte(FarPtr{0xB800, 2 * 1999 + 1}, 0x4E);  // the last cell's attribute
  check("an attribute");
  pc.bios_set_video_mode(0x13);
  check("mode 13h");
  // 63990 + 10 = 64000, the end of the 320 x 200 picture.
  pc.write_memory(FarPtr{0xA000, 63990}, std::vector<std::uint8_t>(10, 0xAB));
  check("the picture's last pixels");
  pc.out(0x3C8, 255);
  pc.out(0x3C9, 63);
  check("a DAC component");
  pc.bios_set_video_mode(0x03);
  check("back to text mode, its font loaded again");
}

}  // namespace
}  // namespace marquee
