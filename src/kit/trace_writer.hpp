// The machine trace: one JSON object per line for every mode set, retrace wait, speaker change,
// key read and the exit, in the order they happen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "machine/machine.hpp"

namespace marquee {

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes,
                      std::uint64_t hash = 14695981039346656037ull);
// The screen as the trace hashes it: the frame buffer in mode 13h, else text memory followed
// by the character generator.
std::uint64_t screen_hash(const Machine& pc);

// FNV-1a 64 of a byte sequence that changes a little between calls. FNV-1a runs byte after byte,
// so the hash of everything before a byte does not depend on the bytes after it: the hash is
// kept at the start of every block of the bytes last seen, and a new sequence is hashed from the
// first block that differs (nothing, when none does). The result is fnv1a64 of the sequence.
class RememberedHash {
 public:
  static constexpr std::size_t block_bytes = 320;  // a row of mode 13h
  std::uint64_t of(std::span<const std::uint8_t> bytes);

 private:
  std::vector<std::uint8_t> seen_;
  std::vector<std::uint64_t> hash_before_;  // of the blocks before block i
  std::uint64_t hash_ = 0;
  bool valid_ = false;
};

// screen_hash and the DAC's hash, remembered from one wait to the next.
class ScreenHashes {
 public:
  std::uint64_t screen(const Machine& pc);
  std::uint64_t dac(const Machine& pc) { return dac_.of(pc.dac()); }

 private:
  RememberedHash frame_buffer_, text_, dac_;
  std::vector<std::uint8_t> text_bytes_;  // text mode's bytes in the order they are hashed
};

class TraceWriter : public MachineObserver {
 public:
  // Writes to `out`, which stays owned by the caller; lines are buffered. Events before `from`
  // (the recording window's start) are left out.
  explicit TraceWriter(std::FILE* out, Clock from = 0);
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
  Clock from_;
  std::string buffer_;
  ScreenHashes hashes_;
};

}  // namespace marquee
