// The functions the page calls: a thin C layer over WebSession, itself an adapter of the live
// session. Strings come in as UTF-8 and go out as pointers into the session, valid until its
// next call. `s` is what mq_new returned.
//
// The show (each returns 1, or 0 with mq_message saying what is wrong in the command line's
// words; a change takes effect at the next mq_restart):
//   mq_new() -> s, mq_delete(s)
//   mq_load(s, bytes, size, name)        a show file's bytes; mq_message then holds its warnings
//   mq_load_builtin(s)                   the built-in show
//   mq_set_field(s, "FIELD=VALUE")       as --set
//   mq_key_at(s, "seconds")              as --key-at: a key at that time, in every replay
//   mq_set_limit(s, "seconds")           as --max-seconds
//   mq_message(s), mq_kind(s)            text
//   mq_frame_at(s, "seconds") -> frame   the frame that contains that time (as --at), or -1
// The run and its replay:
//   mq_restart(s, keep_keys_before, trace)   from power-on, with the keys pressed before that
//                                            frame (all: -1); trace 1 keeps the machine trace
//   mq_seek(s, frame) -> 1 when it replayed  ready to go to `frame`: from power-on again, with
//                                            the keys pressed before it, when it lies behind
//   mq_advance(s, frame, keep_from)          runs to the retrace that begins `frame`, keeping
//                                            the displays from `keep_from` on
//   mq_press_key(s) -> 1, or 0 when the run has ended or the 15-key keyboard buffer is full
//   mq_now_seconds(s), mq_now_frame(s), mq_ended(s) (0 running, 1 terminated, 2 powered off,
//   3 limit), mq_exit_code(s), mq_trace_text(s) and mq_trace_size(s)
// The key rule and the pause rule (the page holds neither):
//   mq_key_down(s, code, modifiers, repeat) -> action   code: KeyboardEvent.code; modifiers:
//   mq_key_up(s, code) -> action                        1 Alt + 2 Ctrl; action: 0 none,
//                                                       1 keystroke, 2 toggle fullscreen,
//                                                       3 pause, 4 print screen
//   mq_control_input(action) -> input, or -1 when the action is none or the page's own
//   mq_control(s, input) -> bits        input: 0 keystroke, 1 Pause, 2 Print Screen, 3 the
//                                       play/pause button, 4 the step button; the keystroke is
//                                       buffered here when the rule says so; bits: 1 playing
//                                       after it, 2 save a screenshot, 4 a frame was stepped,
//                                       8 a keystroke went into the buffer
//   mq_set_paused(s, paused), mq_paused(s)   the page's own play() and pause()
// Pacing by the page's clock (performance.now() milliseconds):
//   mq_frame_due(s, wall_ms) -> frame   the frame due then, never before the one presented;
//                                       after a stall the show goes on from where it stands
//   mq_pace_from_here(s)                the next mq_frame_due anchors anew (after a pause, a seek)
// The picture and the sound:
//   mq_present(s, frame) -> 1 when another display is to be shown: mq_pixels(s) (indices),
//   mq_palette(s) (256 x RGB), mq_image_width(s), mq_image_height(s), mq_presented_frame(s)
//   mq_poster(s, width) -> RGB of the thumbnail `marquee thumbnail` makes, mq_poster_height(s)
//   mq_start_sound(s, sample_rate), mq_stop_sound(s), mq_render_sound(s) -> samples in
//   mq_sound(s) (floats)
#include <emscripten/emscripten.h>

#include "web/web_session.hpp"

using marquee::WebSession;

extern "C" {

EMSCRIPTEN_KEEPALIVE WebSession* mq_new() {
  return new WebSession();
}
EMSCRIPTEN_KEEPALIVE void mq_delete(WebSession* s) {
  delete s;
}

EMSCRIPTEN_KEEPALIVE int mq_load(WebSession* s, const std::uint8_t* bytes, std::size_t size,
                                 const char* name) {
  return s->load({bytes, size}, name);
}
EMSCRIPTEN_KEEPALIVE void mq_load_builtin(WebSession* s) {
  s->load_builtin();
}
EMSCRIPTEN_KEEPALIVE int mq_set_field(WebSession* s, const char* assignment) {
  return s->set_field(assignment);
}
EMSCRIPTEN_KEEPALIVE int mq_key_at(WebSession* s, const char* seconds) {
  return s->add_key_at(seconds);
}
EMSCRIPTEN_KEEPALIVE int mq_set_limit(WebSession* s, const char* seconds) {
  return s->set_limit(seconds);
}
EMSCRIPTEN_KEEPALIVE const char* mq_message(WebSession* s) {
  return s->message().c_str();
}
EMSCRIPTEN_KEEPALIVE const char* mq_kind(WebSession* s) {
  return s->kind().c_str();
}
EMSCRIPTEN_KEEPALIVE double mq_frame_at(WebSession* s, const char* seconds) {
  return s->frame_at(seconds);
}

EMSCRIPTEN_KEEPALIVE void mq_restart(WebSession* s, double keep_keys_before, int trace) {
  s->restart(keep_keys_before, trace != 0);
}
EMSCRIPTEN_KEEPALIVE int mq_seek(WebSession* s, double frame) {
  return s->seek(frame);
}
EMSCRIPTEN_KEEPALIVE void mq_advance(WebSession* s, double frame, double keep_from) {
  s->advance(frame, keep_from);
}
EMSCRIPTEN_KEEPALIVE int mq_press_key(WebSession* s) {
  return s->press_key();
}
EMSCRIPTEN_KEEPALIVE double mq_now_seconds(WebSession* s) {
  return s->now_seconds();
}
EMSCRIPTEN_KEEPALIVE double mq_now_frame(WebSession* s) {
  return s->now_frame();
}
EMSCRIPTEN_KEEPALIVE int mq_ended(WebSession* s) {
  return s->ended();
}
EMSCRIPTEN_KEEPALIVE int mq_exit_code(WebSession* s) {
  return s->exit_code();
}
EMSCRIPTEN_KEEPALIVE const char* mq_trace_text(WebSession* s) {
  return s->trace_text().data();
}
EMSCRIPTEN_KEEPALIVE std::size_t mq_trace_size(WebSession* s) {
  return s->trace_text().size();
}

EMSCRIPTEN_KEEPALIVE int mq_key_down(WebSession* s, const char* code, int modifiers, int repeat) {
  return s->key_down(code, modifiers, repeat != 0);
}
EMSCRIPTEN_KEEPALIVE int mq_key_up(WebSession* s, const char* code) {
  return s->key_up(code);
}
EMSCRIPTEN_KEEPALIVE int mq_control_input(int action) {
  if (action < 0 || action > static_cast<int>(marquee::KeyAction::print_screen)) return -1;
  const auto input = marquee::LiveSession::control_input(static_cast<marquee::KeyAction>(action));
  return input ? static_cast<int>(*input) : -1;
}
EMSCRIPTEN_KEEPALIVE int mq_control(WebSession* s, int input) {
  return s->control(input);
}
EMSCRIPTEN_KEEPALIVE void mq_set_paused(WebSession* s, int paused) {
  s->set_paused(paused != 0);
}
EMSCRIPTEN_KEEPALIVE int mq_paused(WebSession* s) {
  return s->paused();
}

EMSCRIPTEN_KEEPALIVE double mq_frame_due(WebSession* s, double wall_ms) {
  return s->frame_due(wall_ms);
}
EMSCRIPTEN_KEEPALIVE void mq_pace_from_here(WebSession* s) {
  s->pace_from_here();
}

EMSCRIPTEN_KEEPALIVE int mq_present(WebSession* s, double frame) {
  return s->present(frame);
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* mq_pixels(WebSession* s) {
  return s->pixels();
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* mq_palette(WebSession* s) {
  return s->palette();
}
EMSCRIPTEN_KEEPALIVE int mq_image_width(WebSession* s) {
  return s->image_width();
}
EMSCRIPTEN_KEEPALIVE int mq_image_height(WebSession* s) {
  return s->image_height();
}
EMSCRIPTEN_KEEPALIVE double mq_presented_frame(WebSession* s) {
  return s->presented_frame();
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* mq_poster(WebSession* s, int width) {
  return s->poster(width);
}
EMSCRIPTEN_KEEPALIVE int mq_poster_height(WebSession* s) {
  return s->poster_height();
}

EMSCRIPTEN_KEEPALIVE void mq_start_sound(WebSession* s, int sample_rate) {
  s->start_sound(sample_rate);
}
EMSCRIPTEN_KEEPALIVE void mq_stop_sound(WebSession* s) {
  s->stop_sound();
}
EMSCRIPTEN_KEEPALIVE std::size_t mq_render_sound(WebSession* s) {
  return s->render_sound();
}
EMSCRIPTEN_KEEPALIVE const float* mq_sound(WebSession* s) {
  return s->sound();
}

}  // extern "C"
