// The screen effects and opening effects on the emulated PC: colour cycling, the nine wipes, the
// three fades and the glyph slides, observed through the machine's own state and its waits.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effects/colour_cycling.hpp"
#include "effects/fades.hpp"
#include "effects/opening_effects.hpp"
#include "effects/wipes.hpp"
#include "player/player.hpp"
#include "player/run_sequence.hpp"
#include "scroller/glyphs.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every pixel non-zero, so that what a wipe has not yet copied shows as 0.
void paint_test_picture(ShowBlock& block) {
  auto pixels = block.picture_pixels();
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      pixels[y * screen_width + x] = static_cast<std::uint8_t>(1 + (x * 7 + y * 13) % 255);
    }
  }
}

// 256 different colours, all within the DAC's 6 bits.
void paint_test_palette(std::span<std::uint8_t, 768> palette) {
  for (int i = 0; i < 256; ++i) {
    palette[3 * i + 0] = static_cast<std::uint8_t>(i % 64);
    palette[3 * i + 1] = static_cast<std::uint8_t>(i / 64 * 16 + 5);
    palette[3 * i + 2] = static_cast<std::uint8_t>(63 - i % 64);
  }
}

void stop_all_ranges(ShowBlock& block) {
  std::ranges::fill(block.cycle_direction(), cycle_stopped);
  std::ranges::fill(block.cycle_counter(), 0);
}

// Calls back at every return of wait_retrace.
class WaitWatcher : public MachineObserver {
 public:
  explicit WaitWatcher(std::function<void(int index, Clock t, const Machine&)> on_wait)
      : on_wait_(std::move(on_wait)) {}
  void on_wait_returned(Clock t, const Machine& pc) override { on_wait_(waits++, t, pc); }
  int waits = 0;

 private:
  std::function<void(int, Clock, const Machine&)> on_wait_;
};

Bytes dac_of(const Machine& pc) {
  return Bytes(pc.dac().begin(), pc.dac().end());
}

Bytes screen_of(const Machine& pc) {
  return Bytes(pc.frame_buffer().begin(), pc.frame_buffer().end());
}

// A player in graphics mode with the test picture and its palette in the DAC, as the run
// sequence leaves things for the entrance effect.
struct GraphicsBench {
  GraphicsBench() : player(make_block()) { start(); }
  static ShowBlock make_block() {
    ShowBlock block = make_reference_block();
    paint_test_picture(block);
    paint_test_palette(block.picture_palette());
    stop_all_ranges(block);
    return block;
  }
  void start() {
    show().services.set_video_mode(0x13);
    load_picture_palette(show());
  }
  Show& show() { return player.show(); }
  ShowBlock& block() { return player.block(); }
  Machine& machine() { return player.show().services.machine(); }
  Player player;
};

// ---- colour cycling ---------------------------------------------------------------------------

// The entries of a range in walking order, wrapping past 255.
std::vector<int> range_entries(std::uint8_t first, std::uint8_t last) {
  std::vector<int> entries{first};
  for (std::uint8_t e = first; e != last;) entries.push_back(++e);
  return entries;
}

// The DAC after `rotations` rotations: toward the first entry each colour moves one entry down
// the range per rotation, toward the last one entry up.
Bytes rotated(const Bytes& dac, std::uint8_t first, std::uint8_t last, bool toward_first,
              int rotations) {
  const std::vector<int> ring = range_entries(first, last);
  const int n = static_cast<int>(ring.size());
  Bytes result = dac;
  for (int j = 0; j < n; ++j) {
    const int shift = toward_first ? rotations : -rotations;
    const int from = ring[((j + shift) % n + n) % n];
    std::memcpy(&result[3 * ring[j]], &dac[3 * from], 3);
  }
  return result;
}

// Runs cycle_step `steps` times; returns the clock time spent after the waits, which is all in
// DAC port accesses.
Clock run_cycle_steps(GraphicsBench& bench, int steps) {
  Clock after_wait = 0;
  WaitWatcher watcher([&](int, Clock t, const Machine&) { after_wait = t; });
  bench.machine().set_observer(&watcher);
  Clock spent = 0;
  for (int i = 0; i < steps; ++i) {
    run_to_end(cycle_step(bench.show()));
    spent += bench.machine().now() - after_wait;
  }
  bench.machine().set_observer(nullptr);
  return spent;
}

struct CycleCase {
  const char* what;
  std::uint8_t first, last, delay, direction, counter;
  int steps;
  int rotations;
  std::uint8_t counter_after;
};

TEST(ColourCycling, RangeCasesRotateAtTheirRateInTheirDirection) {
  const CycleCase cases[] = {
      {"delay 0 rotates on every step", 64, 79, 0, 1, 0, 5, 5, 0},
      {"delay 1 rotates on every step", 64, 79, 1, 1, 0, 5, 5, 0},
      {"delay 6 rotates on steps 6, 12, 18", 64, 79, 6, 1, 0, 20, 3, 2},
      {"delay 6 waits for its 6th step", 64, 79, 6, 1, 0, 5, 0, 5},
      {"delay 200 is negative and rotates on every step", 64, 79, 200, 1, 0, 5, 5, 0},
      {"delay 127 rotates on the 127th step", 64, 79, 127, 1, 0, 127, 1, 0},
      {"a counter past 127 counts up through the negatives", 64, 79, 6, 1, 127, 134, 0, 5},
      {"... and reaches the delay on the next step", 64, 79, 6, 1, 127, 135, 1, 0},
      {"a delay lowered below the counter rotates at once", 64, 79, 2, 1, 4, 1, 1, 0},
      {"a raised delay lets the counter run on", 64, 79, 10, 1, 4, 5, 0, 9},
      {"direction 2 is stopped and keeps its counter", 64, 79, 1, 2, 3, 10, 0, 3},
      {"two entries swap toward the first", 40, 41, 1, 1, 0, 3, 3, 0},
      {"two entries swap toward the last", 40, 41, 1, 0, 0, 3, 3, 0},
      {"250..3 is one ring toward the first", 250, 3, 1, 1, 0, 4, 4, 0},
      {"250..3 is one ring toward the last", 250, 3, 1, 3, 0, 4, 4, 0},
      {"direction 255 moves toward the last", 10, 20, 1, 255, 0, 2, 2, 0},
      {"0..255 rotates all entries", 0, 255, 1, 1, 0, 3, 3, 0},
  };
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.what);
    GraphicsBench bench;
    ShowBlock& block = bench.block();
    // Range 5 rather than 0: the other ranges around it are stopped and must stay harmless.
    block.cycle_first()[5] = c.first;
    block.cycle_last()[5] = c.last;
    block.cycle_delay()[5] = c.delay;
    block.cycle_direction()[5] = c.direction;
    block.cycle_counter()[5] = c.counter;
    const Bytes before = dac_of(bench.machine());

    const Clock spent = run_cycle_steps(bench, c.steps);

    const bool toward_first = c.direction == 1;
    EXPECT_EQ(dac_of(bench.machine()), rotated(before, c.first, c.last, toward_first, c.rotations));
    EXPECT_EQ(block.cycle_counter()[5], c.counter_after);
    const Clock entries = range_entries(c.first, c.last).size();
    // One read and one write of a single entry per entry moved: 8 port accesses each.
    EXPECT_EQ(spent, c.rotations * entries * 8 * port_access_cu);
    if (c.rotations > 0) {
      // The colour lifted out of the range is the one that went to the far end.
      const int far_end = toward_first ? c.last : c.first;
      EXPECT_TRUE(std::ranges::equal(block.rgb_scratch(),
                                     std::span(bench.machine().dac()).subspan(3 * far_end, 3)));
    }
  }
}

TEST(ColourCycling, OverlappingRangesActInRangeOrder) {
  GraphicsBench bench;
  ShowBlock& block = bench.block();
  for (int r : {0, 1}) {
    block.cycle_delay()[r] = 1;
    block.cycle_direction()[r] = 1;
  }
  block.cycle_first()[0] = 10, block.cycle_last()[0] = 13;
  block.cycle_first()[1] = 12, block.cycle_last()[1] = 15;
  const Bytes before = dac_of(bench.machine());

  run_cycle_steps(bench, 1);

  // Range 0 leaves 10..13 as 11 12 13 10; range 1 then rotates 12..15 from 13 10 14 15.
  Bytes expected = before;
  const int took_colour_of[6] = {11, 12, 10, 14, 15, 13};
  for (int e = 10; e <= 15; ++e)
    std::memcpy(&expected[3 * e], &before[3 * took_colour_of[e - 10]], 3);
  EXPECT_EQ(dac_of(bench.machine()), expected);
}

TEST(ColourCycling, RangeWithEqualEndsPassesOnceAroundTheWholeDac) {
  for (const std::uint8_t direction : {std::uint8_t{1}, std::uint8_t{0}}) {
    SCOPED_TRACE(direction == 1 ? "toward the first" : "toward the last");
    GraphicsBench bench;
    ShowBlock& block = bench.block();
    block.cycle_first()[3] = 5, block.cycle_last()[3] = 5;
    block.cycle_delay()[3] = 1;
    block.cycle_direction()[3] = direction;
    const Bytes before = dac_of(bench.machine());

    const Clock spent = run_cycle_steps(bench, 1);

    // Every entry but 5 takes its neighbour's colour from the side colours come from, the
    // neighbour across entry 5 for the one next to it; entry 5 keeps its own.
    Bytes expected = before;
    for (int e = 0; e < 256; ++e) {
      if (e == 5) continue;
      int from = direction == 1 ? (e + 1) % 256 : (e + 255) % 256;
      if (from == 5) from = direction == 1 ? 6 : 4;
      std::memcpy(&expected[3 * e], &before[3 * from], 3);
    }
    EXPECT_EQ(dac_of(bench.machine()), expected);
    EXPECT_EQ(spent, 257 * 8 * port_access_cu);
  }
}

// ---- wipes ------------------------------------------------------------------------------------

struct WipeCase {
  int number;
  int frames;
  // The frame in which the pixel at (x, y) is copied.
  int (*frame_of)(int x, int y);
  // The first three pixels that the first frame copies, in order.
  std::array<std::array<int, 2>, 3> first_pixels;
};

const WipeCase wipe_cases[] = {
    {1, 200, [](int, int y) { return 199 - y; }, {{{319, 199}, {318, 199}, {317, 199}}}},
    {2, 200, [](int, int y) { return y; }, {{{0, 0}, {1, 0}, {2, 0}}}},
    {3, 320, [](int x, int) { return 319 - x; }, {{{319, 0}, {319, 1}, {319, 2}}}},
    {4, 320, [](int x, int) { return x; }, {{{0, 0}, {0, 1}, {0, 2}}}},
    {5, 100, [](int, int y) { return std::min(y, 199 - y); }, {{{0, 0}, {1, 0}, {2, 0}}}},
    {6, 100, [](int, int y) { return y <= 99 ? 99 - y : y - 100; }, {{{0, 99}, {1, 99}, {2, 99}}}},
    {7, 160, [](int x, int) { return std::min(x, 319 - x); }, {{{0, 0}, {319, 0}, {0, 1}}}},
    {8,
     160,
     [](int x, int) { return x <= 159 ? 159 - x : x - 160; },
     {{{159, 0}, {160, 0}, {159, 1}}}},
};

// A wipe as the entrance effect (screen 0, picture in place) or as the exit effect (screen
// showing the picture, picture cleared): frame by frame, the screen holds the new pixels of
// every frame so far and the old ones elsewhere; each frame makes one cycle_step and lasts one
// display frame.
TEST(Wipes, EveryFrameCopiesItsSliceWithOneCycleStepAndLastsOneDisplayFrame) {
  constexpr std::uint8_t range_first = 100, range_last = 111;  // 12 entries, delay 1
  for (const WipeCase& wipe : wipe_cases) {
    for (const bool as_exit : {false, true}) {
      SCOPED_TRACE("wipe " + std::to_string(wipe.number) + (as_exit ? " as exit" : " as entrance"));
      GraphicsBench bench;
      ShowBlock& block = bench.block();
      block.cycle_first()[0] = range_first, block.cycle_last()[0] = range_last;
      block.cycle_delay()[0] = 1, block.cycle_direction()[0] = 1;
      if (as_exit) {
        bench.show().services.write_screen(0, block.picture_pixels());
        clear_picture(bench.show(), static_cast<std::uint8_t>(wipe.number));
      }
      const Bytes old_screen = screen_of(bench.machine());
      const Bytes new_screen(block.picture_pixels().begin(), block.picture_pixels().end());
      const Bytes dac_before = dac_of(bench.machine());
      std::vector<int> frame_of(screen_bytes);
      for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) frame_of[y * screen_width + x] = wipe.frame_of(x, y);

      std::uint64_t first_retrace = 0;
      int bad_frames = 0;
      WaitWatcher watcher([&](int index, Clock t, const Machine& pc) {
        const int k = index / 2;
        if (index == 0) first_retrace = frame_index(t);
        EXPECT_EQ(frame_index(t), first_retrace + k) << "wait " << index;
        if (index % 2 != 0 || bad_frames > 3) return;
        // The first wait of frame k is cycle_step's: the slice is copied, k steps were made.
        const auto screen = pc.frame_buffer();
        for (std::size_t p = 0; p < screen_bytes; ++p) {
          const std::uint8_t want = frame_of[p] <= k ? new_screen[p] : old_screen[p];
          if (screen[p] != want) {
            ADD_FAILURE() << "frame " << k << ": pixel (" << p % 320 << ", " << p / 320 << ")";
            ++bad_frames;
            break;
          }
        }
        if (dac_of(pc) != rotated(dac_before, range_first, range_last, true, k)) {
          ADD_FAILURE() << "frame " << k << ": not " << k << " cycle steps before it";
          ++bad_frames;
        }
      });
      bench.machine().set_observer(&watcher);
      run_to_end(wipe_effect_routine(static_cast<std::uint8_t>(wipe.number))(bench.show()));
      bench.machine().set_observer(nullptr);

      EXPECT_EQ(watcher.waits, 2 * wipe.frames);
      EXPECT_EQ(screen_of(bench.machine()), new_screen);
      EXPECT_EQ(dac_of(bench.machine()),
                rotated(dac_before, range_first, range_last, true, wipe.frames));
    }
  }
}

TEST(Wipes, FirstFrameCopiesItsPixelsInTableOrder) {
  for (const WipeCase& wipe : wipe_cases) {
    SCOPED_TRACE("wipe " + std::to_string(wipe.number));
    GraphicsBench bench;
    // Power off just after the third display-memory byte of the first frame.
    bench.machine().set_run_limit(bench.machine().now() + 2 * memory_access_cu + 1);
    EXPECT_THROW(
        run_to_end(wipe_effect_routine(static_cast<std::uint8_t>(wipe.number))(bench.show())),
        RunEnded);
    Bytes expected(screen_bytes, 0);
    for (const auto& [x, y] : wipe.first_pixels) {
      expected[y * screen_width + x] = bench.block().picture_pixels()[y * screen_width + x];
    }
    EXPECT_EQ(screen_of(bench.machine()), expected);
  }
}

TEST(Wipes, InstantWipeCopiesWhileBlankedWithoutCyclingOrWaiting) {
  GraphicsBench bench;
  ShowBlock& block = bench.block();
  block.cycle_first()[0] = 100, block.cycle_last()[0] = 111;
  block.cycle_delay()[0] = 1, block.cycle_direction()[0] = 1;
  const Bytes dac_before = dac_of(bench.machine());
  WaitWatcher watcher([](int, Clock, const Machine&) {});
  bench.machine().set_observer(&watcher);
  // A display that a text command left blanked comes back on.
  bench.show().services.screen_off();
  run_to_end(wipe_instant(bench.show()));
  EXPECT_FALSE(bench.machine().blanked());
  EXPECT_EQ(screen_of(bench.machine()),
            Bytes(block.picture_pixels().begin(), block.picture_pixels().end()));
  EXPECT_EQ(dac_of(bench.machine()), dac_before);
  EXPECT_EQ(watcher.waits, 0);

  GraphicsBench halfway;
  halfway.machine().set_run_limit(halfway.machine().now() + 3 * port_access_cu +
                                  32000 * memory_access_cu);
  EXPECT_THROW(run_to_end(wipe_instant(halfway.show())), RunEnded);
  EXPECT_TRUE(halfway.machine().blanked());
}

// ---- fades ------------------------------------------------------------------------------------

TEST(Fades, FadeInBlacksOutCopiesThePictureAndRaisesEachComponentToItsTarget) {
  GraphicsBench bench;
  ShowBlock& block = bench.block();
  auto target = block.picture_palette();
  for (int i = 0; i < 768; ++i) target[i] = static_cast<std::uint8_t>(i * 5 % 64);
  target[3 * 200] = 0;       // stays black throughout
  target[3 * 255 + 1] = 70;  // above what the DAC holds: climbs to 63, wraps to 0
  load_picture_palette(bench.show());
  // After step s a component holds min(s, target); the one above 63 holds s, then 0 at 64.
  const auto expected_after = [&](int s) {
    Bytes dac(768);
    for (int i = 0; i < 768; ++i) dac[i] = static_cast<std::uint8_t>(std::min<int>(s, target[i]));
    dac[3 * 255 + 1] = static_cast<std::uint8_t>(s % 64);
    return dac;
  };
  std::uint64_t first_retrace = 0;
  WaitWatcher watcher([&](int index, Clock t, const Machine& pc) {
    const int step = index / 2 + 1;
    if (index == 0) {
      first_retrace = frame_index(t);
      EXPECT_EQ(screen_of(pc), Bytes(block.picture_pixels().begin(), block.picture_pixels().end()));
    }
    // Both waits of a step find one retrace; each step lasts one display frame.
    EXPECT_EQ(frame_index(t), first_retrace + step - 1) << "wait " << index;
    EXPECT_EQ(dac_of(pc), expected_after(step - 1)) << "before step " << step;
  });
  bench.machine().set_observer(&watcher);
  run_to_end(fade_in(bench.show()));
  bench.machine().set_observer(nullptr);
  EXPECT_EQ(watcher.waits, 128);
  EXPECT_EQ(dac_of(bench.machine()), expected_after(64));
  EXPECT_FALSE(bench.machine().blanked());
}

TEST(Fades, FadeInAsExitEffectEndsOnColourZeroInThePicturePalette) {
  GraphicsBench bench;
  bench.show().services.write_screen(0, bench.block().picture_pixels());
  clear_picture(bench.show(), 9);
  run_to_end(fade_in(bench.show()));
  EXPECT_EQ(screen_of(bench.machine()), Bytes(screen_bytes, 0));
  const auto palette = bench.block().picture_palette();
  EXPECT_EQ(dac_of(bench.machine()), Bytes(palette.begin(), palette.end()));
}

TEST(Fades, FadeTextToBlackLowersEveryComponentByOnePerStep) {
  Player player(make_reference_block());
  Show& show = player.show();
  Bytes start(768);
  for (int i = 0; i < 768; ++i) start[i] = static_cast<std::uint8_t>((i * 11 + 3) % 64);
  show.services.write_dac(0, 256, start);
  WaitWatcher watcher([&](int index, Clock, const Machine& pc) {
    Bytes expected(768);
    for (int i = 0; i < 768; ++i)
      expected[i] = static_cast<std::uint8_t>(std::max(0, start[i] - index));
    EXPECT_EQ(dac_of(pc), expected) << "before step " << index + 1;
  });
  player.set_observer(&watcher);
  run_to_end(fade_text_to_black(show));
  player.set_observer(nullptr);
  EXPECT_EQ(watcher.waits, 64);
  EXPECT_EQ(dac_of(player.machine()), Bytes(768, 0));
  EXPECT_EQ(player.machine().video_mode(), VideoMode::text);
}

// Between its steps the animated fade runs one frame of the show, whose cycling moves the
// already lowered colours; no frame follows the last step.
TEST(Fades, FadeOutAnimatedRunsSixtyThreeFramesBetweenItsSteps) {
  GraphicsBench bench;
  ShowBlock& block = bench.block();
  constexpr std::uint8_t range_first = 100, range_last = 111;
  block.cycle_first()[0] = range_first, block.cycle_last()[0] = range_last;
  block.cycle_delay()[0] = 1, block.cycle_direction()[0] = 1;
  setup_font(bench.show());
  const Bytes start = dac_of(bench.machine());
  const auto expected_after = [&](int s) {  // s steps and s frames
    Bytes dac = rotated(start, range_first, range_last, true, s);
    for (std::uint8_t& c : dac) c = static_cast<std::uint8_t>(std::max(0, c - s));
    return dac;
  };
  WaitWatcher watcher([&](int index, Clock, const Machine& pc) {
    // Each step's own wait, then the two of its frame (cycle_step's, compose_band's).
    if (index % 3 != 0) return;
    const int step = index / 3 + 1;
    EXPECT_EQ(dac_of(pc), expected_after(step - 1)) << "before step " << step;
  });
  bench.machine().set_observer(&watcher);
  run_to_end(fade_out_animated(bench.show(), run_frame));
  bench.machine().set_observer(nullptr);
  EXPECT_EQ(watcher.waits, 64 + 2 * 63);
  EXPECT_EQ(dac_of(bench.machine()), Bytes(768, 0));
}

// ---- opening effects --------------------------------------------------------------------------

// The character generator is looked at on every timer tick; each pass pauses over two.
std::vector<Bytes> font_at_each_tick(Task (*effect)(Show&), const Bytes& font) {
  Player player(make_reference_block());
  Machine& pc = player.show().services.machine();
  player.show().services.write_font_plane(std::span<const std::uint8_t, 8192>(font.data(), 8192));
  struct Watch {
    Machine* pc;
    std::vector<Bytes> seen;
  } watch{&pc, {}};
  constexpr FarPtr watcher_address{0x0700, 0};
  pc.attach_tick_routine(
      watcher_address,
      [](void* context) {
        auto& w = *static_cast<Watch*>(context);
        const auto plane = w.pc->font_plane();
        w.seen.emplace_back(plane.begin(), plane.begin() + 8192);
      },
      &watch);
  pc.dos_set_vector(0x1C, watcher_address);
  run_to_end(effect(player.show()));
  const auto plane = pc.font_plane();
  watch.seen.emplace_back(plane.begin(), plane.begin() + 8192);  // when the effect returns
  return watch.seen;
}

TEST(OpeningEffects, GlyphsSlideOnePixelPerPassUntilEmpty) {
  Bytes font(8192);
  for (int i = 0; i < 8192; ++i) font[i] = static_cast<std::uint8_t>(i * 37 + 0x80);
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right" : "left");
    const std::vector<Bytes> seen =
        font_at_each_tick(right ? slide_glyphs_right : slide_glyphs_left, font);
    // Two ticks of pause in each of the 8 passes, each showing what the pass before wrote.
    std::vector<Bytes> expected;
    for (int p = 0; p <= 8; ++p) {
      Bytes shifted(8192);
      for (int i = 0; i < 8192; ++i) {
        shifted[i] = static_cast<std::uint8_t>(right ? font[i] >> p : font[i] << p);
      }
      for (int copies = p < 8 ? 2 : 1; copies > 0; --copies) expected.push_back(shifted);
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << "look " << i;
    EXPECT_EQ(seen.back(), Bytes(8192, 0));
  }
}

TEST(OpeningEffects, NoOpeningEffectLeavesTheTextScreenAsItWas) {
  Player player(make_reference_block());
  const auto before = player.machine().display();
  const Bytes font(before.font_plane.begin(), before.font_plane.end());
  const Bytes dac = dac_of(player.machine());
  const Clock t = player.machine().now();
  run_to_end(opening_none(player.show()));
  EXPECT_EQ(player.machine().now(), t);
  EXPECT_EQ(dac_of(player.machine()), dac);
  const auto after = player.machine().font_plane();
  EXPECT_EQ(Bytes(after.begin(), after.end()), font);
}

// ---- whole shows ------------------------------------------------------------------------------

// A small show on the reference block: a striped picture whose stripes use cycling ranges, a
// plain wrapped ring among them, and each effect number as the name says.
ShowBlock effects_show(std::uint8_t opening, std::uint8_t entrance, std::uint8_t exit,
                       bool with_equal_ends_range) {
  ShowBlock block = make_reference_block();
  paint_test_palette(block.picture_palette());
  auto pixels = block.picture_pixels();
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      const int band = (x / 20 + y / 25) % 3;
      const int colour = band == 0 ? 64 + (x + y) / 8 % 16 : band == 1 ? 250 + (x / 4 + y) % 10 : y;
      pixels[y * screen_width + x] = static_cast<std::uint8_t>(colour);
    }
  }
  block.cycle_first()[1] = 250, block.cycle_last()[1] = 3;
  block.cycle_delay()[1] = 2, block.cycle_direction()[1] = 0;
  if (with_equal_ends_range) {
    block.cycle_first()[2] = 21, block.cycle_last()[2] = 21;
    block.cycle_delay()[2] = 50, block.cycle_direction()[2] = 1;
  }
  block.opening_effect() = opening;
  block.entrance_effect() = entrance;
  block.exit_effect() = exit;
  return block;
}

TEST(EffectShows, GoldenTraces) {
  const struct {
    const char* name;
    std::uint8_t opening, entrance, exit;
    bool with_equal_ends_range;
  } shows[] = {
      {"effects-slide-right-rows-bottom-up-rows-from-middle.trace", 2, 1, 6, false},
      {"effects-slide-left-columns-from-centre-columns-right-to-left.trace", 3, 8, 3, false},
      {"effects-fade-text-fade-in-fade-out.trace", 1, 9, 10, false},
      {"effects-none-fade-out-instant.trace", 0, 10, 0, false},
      {"effects-none-instant-fade-in.trace", 0, 0, 9, true},
      {"effects-none-rows-top-down-rows-to-middle.trace", 0, 2, 5, false},
      {"effects-none-columns-left-to-right-columns-to-centre.trace", 0, 4, 7, true},
  };
  for (const auto& s : shows) {
    SCOPED_TRACE(s.name);
    testing::expect_golden_text(
        s.name,
        testing::trace_of(effects_show(s.opening, s.entrance, s.exit, s.with_equal_ends_range),
                          testing::key_at_seconds(0.5)));
  }
}

}  // namespace
}  // namespace marquee
