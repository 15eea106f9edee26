/*
 * Turns machine events into lines of JSON, gathered in a buffer that goes to the file when nearly
 * full, on a flush and on destruction. Each handler first drops events before the start of the
 * window, so no screen is hashed for them. A retrace wait also carries hashes of the screen and
 * the DAC, which are remembered between waits so that unchanged leading blocks are not hashed
 * again.
 */
#include "kit/trace_writer.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstring>

namespace marquee {

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  for (std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

namespace {

constexpr std::uint64_t fnv_basis = 14695981039346656037ull;
constexpr std::size_t text_bytes = 4000, glyph_bytes = 8192;

// Text mode's screen as hashed: each cell's character then its attribute, then the glyphs.
void gather_text(const DisplayView& view, std::span<std::uint8_t, text_bytes + glyph_bytes> out) {
  for (std::size_t i = 0; i < text_bytes; ++i) {
    // Clearing the low bit pairs an attribute with its character: bytes 2 and 3 come from offset 2
    // of plane 0 and of plane 1.
    out[i] = (i & 1) ? view.text_plane1[i & ~std::size_t{1}] : view.text_plane0[i];
  }
  std::copy_n(view.font_plane.begin(), glyph_bytes, out.begin() + text_bytes);
}

}  // namespace

std::uint64_t screen_hash(const Machine& pc) {
  const DisplayView view = pc.display();
  if (view.mode == VideoMode::graphics) return fnv1a64(view.frame_buffer);
  std::array<std::uint8_t, text_bytes + glyph_bytes> bytes;
  gather_text(view, bytes);
  return fnv1a64(bytes);
}

std::uint64_t RememberedHash::of(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t first = 0;  // the first byte of the first block that differs
  if (valid_ && seen_.size() == n) {
    while (first < n &&
           std::memcmp(&seen_[first], &bytes[first], std::min(block_bytes, n - first)) == 0) {
      first += block_bytes;
    }
    if (first >= n) return hash_;
  } else {
    seen_.resize(n);
    // Rounded up, so a short last block has an entry too: the 12192 bytes of text mode make 39
    // blocks, the last of 32 bytes.
    hash_before_.resize((n + block_bytes - 1) / block_bytes);
    valid_ = true;
  }
  // Every block before `first` matched, so its stored hash still holds: with `first` at 640, entry
  // 2 covers bytes 0 to 639.
  std::uint64_t hash = first == 0 ? fnv_basis : hash_before_[first / block_bytes];
  for (std::size_t at = first; at < n; at += block_bytes) {
    // Stored before the block is mixed in, since the entry stands for what precedes the block.
    hash_before_[at / block_bytes] = hash;
    hash = fnv1a64(bytes.subspan(at, std::min(block_bytes, n - at)), hash);
  }
  std::memcpy(&seen_[first], &bytes[first], n - first);
  hash_ = hash;
  return hash;
}

std::uint64_t ScreenHashes::screen(const Machine& pc) {
  const DisplayView view = pc.display();
  if (view.mode == VideoMode::graphics) return frame_buffer_.of(view.frame_buffer);
  text_bytes_.resize(text_bytes + glyph_bytes);
  gather_text(view, std::span<std::uint8_t, text_bytes + glyph_bytes>(text_bytes_));
  return text_.of(text_bytes_);
}

TraceWriter::TraceWriter(std::FILE* out, Clock from) : out_(out), from_(from) {
  buffer_.reserve(1 << 16);
}

TraceWriter::~TraceWriter() {
  // The file must still be open here, as the last buffered lines are written now.
  flush();
}

void TraceWriter::flush() {
  if (!buffer_.empty()) std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
  buffer_.clear();
  std::fflush(out_);
}

void TraceWriter::line(const char* text, int length) {
  buffer_.append(text, static_cast<std::size_t>(length));
  // The margin exceeds the longest line, whose text array is 192 bytes, so an append stays within
  // the reserved 65536 bytes.
  if (buffer_.size() > (1 << 16) - 256) flush();
}

void TraceWriter::on_mode_set(Clock t, VideoMode mode) {
  if (t < from_) return;
  char text[96];
  const int n =
      std::snprintf(text, sizeof text, "{\"ev\":\"mode\",\"t\":%" PRIu64 ",\"mode\":%d}\n", t,
                    static_cast<int>(mode));
  line(text, n);
}

void TraceWriter::on_wait_returned(Clock t, const Machine& pc) {
  if (t < from_) return;
  char text[192];
  const int n =
      std::snprintf(text, sizeof text,
                    "{\"ev\":\"wait\",\"t\":%" PRIu64 ",\"n\":%" PRIu64
                    ",\"blank\":%d,\"screen\":\"%016" PRIx64 "\",\"dac\":\"%016" PRIx64 "\"}\n",
                    t, frame_index(t), pc.blanked() ? 1 : 0, hashes_.screen(pc), hashes_.dac(pc));
  line(text, n);
}

void TraceWriter::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  if (t < from_) return;
  char text[96];
  const int n = std::snprintf(text, sizeof text,
                              "{\"ev\":\"spk\",\"t\":%" PRIu64 ",\"gate\":%d,\"div\":%d}\n", t,
                              gate, divisor);
  line(text, n);
}

void TraceWriter::on_key_consumed(Clock t) {
  if (t < from_) return;
  char text[64];
  const int n = std::snprintf(text, sizeof text, "{\"ev\":\"key\",\"t\":%" PRIu64 "}\n", t);
  line(text, n);
}

void TraceWriter::on_terminated(Clock t, std::uint8_t code) {
  if (t < from_) return;
  char text[80];
  const int n = std::snprintf(text, sizeof text,
                              "{\"ev\":\"exit\",\"t\":%" PRIu64 ",\"code\":%d}\n", t, code);
  line(text, n);
}

}  // namespace marquee
