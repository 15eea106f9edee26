// The functions the page calls: a thin C layer over WebSession. Strings come in as UTF-8 and
// go out as pointers into the session, valid until its next call.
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
EMSCRIPTEN_KEEPALIVE void mq_advance(WebSession* s, double frame, double keep_from) {
  s->advance(frame, keep_from);
}
EMSCRIPTEN_KEEPALIVE void mq_press_key(WebSession* s) {
  s->press_key();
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
