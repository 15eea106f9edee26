#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "machine/machine.hpp"
#include "machine/rom_fonts.hpp"
#include "show/services.hpp"
#include "show/show_block.hpp"

namespace marquee {
namespace {

struct SpeakerEvent {
  Clock t;
  int gate, divisor;
  friend bool operator==(const SpeakerEvent&, const SpeakerEvent&) = default;
};

class Recorder : public MachineObserver {
 public:
  void on_wait_returned(Clock t, const Machine&) override { waits.push_back(t); }
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
    speaker.push_back({t, gate, divisor});
  }
  std::vector<Clock> waits;
  std::vector<SpeakerEvent> speaker;
};

// A machine with services over a reference block, as the player sees it.
struct Bench {
  ShowBlock block = make_reference_block();
  Machine pc;
  MachineServices services{pc, block};
  Recorder recorder;
  Bench() { pc.set_observer(&recorder); }
};

TEST(Clock, DisplayAndTimerArithmetic) {
  EXPECT_EQ(frame_cu, 21'429'512'800u);
  EXPECT_EQ(retrace_cu, 95'454'400u);
  EXPECT_EQ(tick_cu, 82'493'440'000u);
  EXPECT_EQ(port_access_cu, 178'977u);
  EXPECT_EQ(memory_access_cu, 596'590u);
  EXPECT_TRUE(in_retrace(0));
  EXPECT_TRUE(in_retrace(retrace_cu - 1));
  EXPECT_FALSE(in_retrace(retrace_cu));
  EXPECT_TRUE(in_retrace(3 * frame_cu));
  EXPECT_EQ(frame_index(3 * frame_cu - 1), 2u);
  // About 70.086 frames and 18.2065 ticks a second.
  EXPECT_EQ(second_cu / frame_cu, 70u);
  EXPECT_EQ(second_cu * 10'000 / tick_cu, 182'064u);
}

TEST(MachineServices, RetraceWaits) {
  Bench b;
  run_to_end(b.services.wait_retrace());  // power-on is at the start of retrace 0
  EXPECT_EQ(b.pc.now(), 0u);
  b.services.screen_off();  // 3 port accesses, still inside the retrace
  run_to_end(b.services.wait_retrace());
  run_to_end(b.services.wait_retrace());
  EXPECT_EQ(b.pc.now(), 3 * port_access_cu);
  // Past the retrace a wait moves to the start of the next one.
  std::vector<std::uint8_t> row(320, 1);
  b.services.write_screen(0, row);
  run_to_end(b.services.wait_retrace());
  EXPECT_EQ(b.pc.now(), frame_cu);
  EXPECT_EQ(b.recorder.waits,
            (std::vector<Clock>{0, 3 * port_access_cu, 3 * port_access_cu, frame_cu}));
}

TEST(MachineServices, DacIndexAdvancesPerTripleAndKeepsSixBits) {
  Bench b;
  b.services.set_video_mode(0x13);
  const std::array<std::uint8_t, 6> colours = {63, 1, 2, 0xFF, 0x41, 7};
  const Clock start = b.pc.now();
  b.services.write_dac(5, 2, colours);
  EXPECT_EQ(b.pc.now() - start, 7 * port_access_cu);  // 1 + 3n accesses
  std::array<std::uint8_t, 9> back{};
  b.services.read_dac(4, 3, back);
  EXPECT_EQ(b.pc.now() - start, 17 * port_access_cu);
  const auto dac = b.pc.dac();
  EXPECT_EQ(back[3], 63);
  EXPECT_EQ(back[6], 0x3F);  // only the low 6 bits are kept
  EXPECT_EQ(back[7], 0x01);
  EXPECT_EQ(back[0], dac[12]);  // entry 4 untouched
  // Entry 5 alone.
  const std::array<std::uint8_t, 3> one = {9, 9, 9};
  b.services.write_dac(5, 1, one);
  EXPECT_EQ(dac[15], 9);
  EXPECT_EQ(dac[18], 0x3F);
}

TEST(MachineServices, DelayTicks) {
  struct {
    std::uint16_t n;
    std::uint32_t ticks;
  } const table[] = {{0, 1},    {1, 1},      {5, 2},         {10, 2},        {50, 10},
                     {100, 19}, {1000, 183}, {65529, 11927}, {65530, 11927}, {65535, 11927}};
  for (const auto& row : table) EXPECT_EQ(MachineServices::delay_ticks(row.n), row.ticks) << row.n;

  Bench b;
  run_to_end(b.services.delay_hundredths(0));  // one change of the tick count
  EXPECT_EQ(b.pc.now(), tick_cu);
  EXPECT_EQ(b.pc.tick_count(), 1u);
  run_to_end(b.services.delay_hundredths(10));  // two more
  EXPECT_EQ(b.pc.now(), 3 * tick_cu);
}

TEST(MachineServices, FontPlaneRoundTripAndTextMemoryAfterwards) {
  Bench b;
  std::vector<std::uint8_t> font(8192);
  const Clock start = b.pc.now();
  b.services.read_font_plane(std::span<std::uint8_t, 8192>(font));
  // 2 x 10 register accesses and 8192 memory bytes.
  EXPECT_EQ(b.pc.now() - start, 20 * port_access_cu + 8192 * memory_access_cu);
  EXPECT_TRUE(std::equal(font.begin() + 32 * 'A', font.begin() + 32 * 'A' + 16,
                         rom_font_16().begin() + 16 * 'A'));
  EXPECT_EQ(font[32 * 'A' + 16], 0);
  const std::vector<std::uint8_t> before(b.pc.font_plane().begin(),
                                         b.pc.font_plane().begin() + 8192);
  b.services.write_font_plane(std::span<const std::uint8_t, 8192>(font));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), b.pc.font_plane().begin()));

  font[32 * 'A'] = 0x81;
  b.services.write_font_plane(std::span<const std::uint8_t, 8192>(font));
  EXPECT_EQ(b.pc.font_plane()[32 * 'A'], 0x81);
  // The adapter is back in text addressing: B800 reaches characters and attributes.
  const std::array<std::uint8_t, 2> cell = {'Z', 0x1E};
  b.pc.write_memory(FarPtr{0xB800, 0}, cell);
  EXPECT_EQ(b.pc.display().text_plane0[0], 'Z');
  EXPECT_EQ(b.pc.display().text_plane1[0], 0x1E);
}

TEST(MachineServices, SpeakerDivisorGateAndEventTimes) {
  Bench b;
  b.services.set_speaker_frequency(1000);
  EXPECT_EQ(b.pc.speaker_divisor(), 1193);
  // The event carries the time of the high byte's write.
  EXPECT_EQ(b.recorder.speaker.back(), (SpeakerEvent{2 * port_access_cu, 0, 1193}));
  b.services.set_speaker_frequency(19);
  EXPECT_EQ(b.pc.speaker_divisor(), 62798);
  b.services.set_speaker_frequency(0);  // out of range: the lowest tone, never a fault
  EXPECT_EQ(b.pc.speaker_divisor(), 62798);
  const Clock before_on = b.pc.now();
  b.services.speaker_on();
  EXPECT_EQ(b.pc.speaker_gate(), 3);
  EXPECT_EQ(b.recorder.speaker.back(), (SpeakerEvent{before_on + port_access_cu, 3, 62798}));
  b.services.speaker_off();
  b.services.speaker_off();  // no change, no event
  EXPECT_EQ(b.pc.now() - before_on, 6 * port_access_cu);
  EXPECT_EQ(b.recorder.speaker.size(), 4u);
  EXPECT_EQ(b.recorder.speaker.back().gate, 0);
}

TEST(MachineServices, KeysBecomeAvailableAtTheirTimeAndOnlyReadKeyRemovesThem) {
  Bench b;
  b.pc.press_key_at(tick_cu);
  b.pc.press_key_at(tick_cu);
  EXPECT_FALSE(b.services.key_available());
  run_to_end(b.services.delay_hundredths(0));  // to the first tick
  EXPECT_TRUE(b.services.key_available());
  EXPECT_TRUE(b.services.key_available());
  run_to_end(b.services.read_key());
  EXPECT_EQ(b.pc.keys_waiting(), 1u);
  run_to_end(b.services.read_key());
  EXPECT_FALSE(b.services.key_available());
}

// The BIOS keyboard buffer holds 15 keystrokes. A key that comes while it is full is lost, and
// that is decided when the key comes, with the reads before it counted: keys given ahead of time
// and keys pressed now are one buffer.
TEST(MachineServices, TheKeyboardBufferHoldsFifteenKeystrokesAndDropsTheRest) {
  Bench b;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(b.pc.press_key_at(tick_cu)) << "decided when it comes";
  EXPECT_EQ(b.pc.keys_waiting(), 0u);
  run_to_end(b.services.delay_hundredths(0));  // to the first tick, where the 20 come at once
  EXPECT_EQ(b.pc.keys_waiting(), Machine::keyboard_buffer_keys);
  EXPECT_FALSE(b.pc.press_key_at(b.pc.now())) << "the buffer is full now";
  EXPECT_FALSE(b.pc.press_key_at(0)) << "a key from the past comes now";
  run_to_end(b.services.read_key());
  EXPECT_EQ(b.pc.keys_waiting(), 14u);
  // A key that comes later finds the room the read made; the one after it is lost.
  EXPECT_TRUE(b.pc.press_key_at(b.pc.now() + tick_cu));
  EXPECT_TRUE(b.pc.press_key_at(b.pc.now() + tick_cu));
  run_to_end(b.services.delay_hundredths(10));
  EXPECT_EQ(b.pc.keys_waiting(), 15u);
  for (int read = 0; read < 15; ++read) run_to_end(b.services.read_key());
  EXPECT_FALSE(b.services.key_available()) << "the dropped keys never come";
  EXPECT_TRUE(b.pc.press_key_at(b.pc.now()));
  EXPECT_EQ(b.pc.keys_waiting(), 1u);
}

TEST(MachineServices, TickHandlerInstalledAndRestored) {
  Bench b;
  int ticks_seen = 0;
  b.pc.attach_tick_routine(
      player_tick_handler_address, [](void* n) { ++*static_cast<int*>(n); }, &ticks_seen);
  const FarPtr original = b.pc.dos_get_vector(0x1C);
  b.services.install_tick_handler();
  EXPECT_EQ(b.block.saved_tick_vector()[0], original.segment);
  EXPECT_EQ(b.block.saved_tick_vector()[1], original.offset);
  run_to_end(b.services.delay_hundredths(50));  // 10 ticks
  EXPECT_EQ(ticks_seen, 10);
  b.services.restore_tick_handler();
  EXPECT_EQ(b.pc.dos_get_vector(0x1C), original);
  run_to_end(b.services.delay_hundredths(50));
  EXPECT_EQ(ticks_seen, 10);
  EXPECT_EQ(b.pc.tick_count(), 20u);
}

// A tick that falls inside a copy runs between the bytes before its time and those after it,
// and its speaker events carry the tick's own time.
TEST(Machine, TickDuringACopyRunsAtItsOwnTime) {
  struct Context {
    Machine* pc;
    MachineServices* services;
  };
  Bench b;
  Context context{&b.pc, &b.services};
  b.pc.attach_tick_routine(
      player_tick_handler_address,
      [](void* c) { static_cast<Context*>(c)->services->speaker_on(); }, &context);
  b.services.install_tick_handler();
  b.services.set_video_mode(0x13);
  // Three copies of 64,000 bytes take longer than a tick period.
  std::vector<std::uint8_t> bytes(64000, 0);
  const Clock start = b.pc.now();
  for (int i = 0; i < 3; ++i) b.services.write_screen(0, bytes);
  EXPECT_EQ(b.pc.now(), start + 3 * 64000 * memory_access_cu);
  ASSERT_EQ(b.recorder.speaker.size(), 1u);
  EXPECT_EQ(b.recorder.speaker[0], (SpeakerEvent{tick_cu, 3, 0}));
}

TEST(Machine, PowerOnState) {
  Machine pc;
  const DisplayView view = pc.display();
  EXPECT_EQ(view.mode, VideoMode::text);
  EXPECT_FALSE(view.blanked);
  const char prompt[] = "C:\\>SHOW";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(view.text_plane0[2 * i], prompt[i]);
  EXPECT_EQ(view.text_plane0[2 * 8], ' ');
  EXPECT_EQ(view.text_plane1[0], 0x07);
  // EGA colours: entry 0x3F is white, 0x14 (text colour 6) brown.
  EXPECT_EQ(view.dac[3 * 63], 63);
  EXPECT_EQ(view.dac[3 * 20 + 0], 42);
  EXPECT_EQ(view.dac[3 * 20 + 1], 21);
  EXPECT_EQ(view.dac[3 * 20 + 2], 0);
  EXPECT_EQ(view.dac[3 * 64], 0);
  EXPECT_EQ(view.attribute_map[6], 20);
  EXPECT_EQ(view.attribute_map[8], 56);
  EXPECT_EQ(pc.speaker_gate(), 0);
  EXPECT_EQ(pc.speaker_divisor(), 0);
  EXPECT_EQ(pc.tick_count(), 0u);
}

TEST(Machine, RunLimitAndPowerOffUnwindTheRun) {
  Machine pc;
  pc.set_run_limit(5 * frame_cu);
  try {
    for (;;) {
      run_to_end(pc.wait_for_retrace());
      pc.out(0x3C8, 0);  // leave the retrace so that every wait moves on
      std::array<std::uint8_t, 1> b{};
      pc.write_memory(FarPtr{0xB800, 0}, std::span(b));
      for (int i = 0; i < 600; ++i) pc.out(0x80, 0);
    }
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.why, RunEnded::Why::limit);
  }
  EXPECT_GE(pc.now(), 5 * frame_cu);
  EXPECT_LT(pc.now(), 6 * frame_cu);

  Machine idle;  // waiting for a key that can never come ends the run instead of hanging
  EXPECT_THROW(run_to_end(idle.bios_read_key()), RunEnded);
}

}  // namespace
}  // namespace marquee

namespace marquee {
namespace {

TEST(Machine, TicksRunWithoutAnyHostSetUp) {
  Machine pc;
  run_to_end(pc.wait_for_tick_change(0));
  EXPECT_EQ(pc.now(), tick_cu);
}

}  // namespace
}  // namespace marquee
