/*
 * Runs the show as one chain of coroutines: run_show awaits start_show, repeats run_frame until a
 * key arrives, then plays the exit effect and puts the machine back in text mode. Effect numbers
 * from the block pick routines out of two tables. The routines share one Show, whose block carries
 * the scroller's state from frame to frame.
 */
#include "player/run_sequence.hpp"

#include <algorithm>

#include "effects/colour_cycling.hpp"
#include "effects/fades.hpp"
#include "effects/opening_effects.hpp"
#include "effects/wipes.hpp"
#include "machine/ranges.hpp"
#include "music/music_player.hpp"
#include "scroller/band.hpp"
#include "scroller/glyphs.hpp"

namespace marquee {
namespace {

// The animated fade runs the show's frames between its steps.
Task fade_out_with_frames(Show& show) {
  // Supplies run_frame as the second argument, since the routines in the table take only a Show.
  return fade_out_animated(show, run_frame);
}

constexpr EffectRoutine opening_effects[opening_effect_count] = {
    opening_none, fade_text_to_black, slide_glyphs_right, slide_glyphs_left};

// The position is the effect's number. Index 10 must stay the animated fade, because clear_picture
// tests for that number.
constexpr EffectRoutine wipe_effects[wipe_effect_count] = {wipe_instant,
                                                           wipe_rows_bottom_up,
                                                           wipe_rows_top_down,
                                                           wipe_columns_right_to_left,
                                                           wipe_columns_left_to_right,
                                                           wipe_rows_to_middle,
                                                           wipe_rows_from_middle,
                                                           wipe_columns_to_centre,
                                                           wipe_columns_from_centre,
                                                           fade_in,
                                                           fade_out_with_frames};

constexpr std::uint8_t graphics_mode = 0x13;
constexpr std::uint8_t text_mode = 0x03;

}  // namespace

EffectRoutine opening_effect_routine(std::uint8_t number) {
  return opening_effects[number < opening_effect_count ? number : 0];
}

EffectRoutine wipe_effect_routine(std::uint8_t number) {
  return wipe_effects[number < wipe_effect_count ? number : 0];
}

Task start_show(Show& show) {
  ShowBlock& block = show.block;
  MachineServices& services = show.services;
  co_await opening_effect_routine(block.opening_effect())(show);
  services.set_video_mode(graphics_mode);
  load_note_count(show);
  services.install_tick_handler();
  load_picture_palette(show);
  // The font is prepared before the entrance effect too, so that the frames of the animated
  // fade draw with the show's own font; the second call below is the regular one.
  setup_font(show);
  co_await wipe_effect_routine(block.entrance_effect())(show);
  setup_font(show);
}

Task run_show(Show& show) {
  ShowBlock& block = show.block;
  MachineServices& services = show.services;
  co_await start_show(show);
  // The key is tested after the frame, so one frame is shown even when a key is already waiting.
  do {
    co_await run_frame(show);
  } while (!services.key_available());
  co_await services.read_key();
  clear_picture(show, block.exit_effect());
  co_await wipe_effect_routine(block.exit_effect())(show);
  services.restore_tick_handler();
  services.speaker_off();
  services.set_video_mode(text_mode);
  services.terminate(0);
}

// The bounce comes before compose_band so that the band is laid at its new row. compose_band waits
// for the retrace, which holds the loop to one frame per retrace at most.
Task run_frame(Show& show) {
  co_await cycle_step(show);
  co_await scroller_step(show);
  bounce_step(show);
  co_await compose_band(show);
}

void load_picture_palette(Show& show) {
  show.services.write_dac(0, 256, show.block.picture_palette());
}

void clear_picture(Show& show, std::uint8_t effect) {
  // Effect 10 goes on running frames, and lay_band copies the band's background from these pixels,
  // so the picture has to survive. A number past the table, such as 11, still clears it and then
  // gets the instant wipe.
  if (effect != 10) fill_all(show.block.picture_pixels(), 0);
}

}  // namespace marquee
