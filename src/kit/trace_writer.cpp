#include "kit/trace_writer.hpp"

#include <cinttypes>

namespace marquee {

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

std::uint64_t screen_hash(const Machine& pc) {
  const DisplayView view = pc.display();
  if (view.mode == VideoMode::graphics) return fnv1a64(view.frame_buffer);
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < 4000; ++i) {
    const std::uint8_t b = (i & 1) ? view.text_plane1[i & ~std::size_t{1}] : view.text_plane0[i];
    hash = (hash ^ b) * 1099511628211ull;
  }
  return fnv1a64(view.font_plane.first<8192>(), hash);
}

TraceWriter::TraceWriter(std::FILE* out) : out_(out) {
  buffer_.reserve(1 << 16);
}

TraceWriter::~TraceWriter() {
  flush();
}

void TraceWriter::flush() {
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  buffer_.clear();
  std::fflush(out_);
}

void TraceWriter::line(const char* text, int length) {
  buffer_.append(text, static_cast<std::size_t>(length));
  if (buffer_.size() > (1 << 16) - 256) flush();
}

void TraceWriter::on_mode_set(Clock t, VideoMode mode) {
  char text[96];
  const int n =
      std::snprintf(text, sizeof text, "{\"ev\":\"mode\",\"t\":%" PRIu64 ",\"mode\":%d}\n", t,
                    static_cast<int>(mode));
  line(text, n);
}

void TraceWriter::on_wait_returned(Clock t, const Machine& pc) {
  char text[192];
  const int n =
      std::snprintf(text, sizeof text,
                    "{\"ev\":\"wait\",\"t\":%" PRIu64 ",\"n\":%" PRIu64
                    ",\"blank\":%d,\"screen\":\"%016" PRIx64 "\",\"dac\":\"%016" PRIx64 "\"}\n",
                    t, frame_index(t), pc.blanked() ? 1 : 0, screen_hash(pc), fnv1a64(pc.dac()));
  line(text, n);
}

void TraceWriter::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  char text[96];
  const int n = std::snprintf(text, sizeof text,
                              "{\"ev\":\"spk\",\"t\":%" PRIu64 ",\"gate\":%d,\"div\":%d}\n", t,
                              gate, divisor);
  line(text, n);
}

void TraceWriter::on_key_consumed(Clock t) {
  char text[64];
  const int n = std::snprintf(text, sizeof text, "{\"ev\":\"key\",\"t\":%" PRIu64 "}\n", t);
  line(text, n);
}

void TraceWriter::on_terminated(Clock t, std::uint8_t code) {
  char text[80];
  const int n = std::snprintf(text, sizeof text,
                              "{\"ev\":\"exit\",\"t\":%" PRIu64 ",\"code\":%d}\n", t, code);
  line(text, n);
}

}  // namespace marquee
