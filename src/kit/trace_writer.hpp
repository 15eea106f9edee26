// The machine trace: one JSON object per line for every mode set, retrace wait, speaker change,
// key read and the exit, in the order they happen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "machine/machine.hpp"

namespace marquee {

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes,
                      std::uint64_t hash = 14695981039346656037ull);
// The screen as the trace hashes it: the frame buffer in mode 13h, else text memory followed
// by the character generator.
std::uint64_t screen_hash(const Machine& pc);

class TraceWriter : public MachineObserver {
 public:
  // Writes to `out`, which stays owned by the caller; lines are buffered.
  explicit TraceWriter(std::FILE* out);
  ~TraceWriter() override;
  void flush();

  void on_mode_set(Clock t, VideoMode mode) override;
  void on_wait_returned(Clock t, const Machine& pc) override;
  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override;
  void on_key_consumed(Clock t) override;
  void on_terminated(Clock t, std::uint8_t code) override;

 private:
  void line(const char* text, int length);
  std::FILE* out_;
  std::string buffer_;
};

}  // namespace marquee
