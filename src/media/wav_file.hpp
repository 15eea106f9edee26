// The sound of a headless run: the speaker timeline rendered by the SpeakerSynth into a
// 16-bit mono WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "kit/headless_run.hpp"
#include "kit/speaker_synth.hpp"
#include "show/show_block.hpp"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace marquee {

// A 16-bit mono WAV file (libsndfile). Errors name `target`, the file the user asked for, and
// throw std::runtime_error.
class WavWriter {
 public:
  WavWriter(const std::filesystem::path& path, const std::filesystem::path& target, int rate);
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  void write(std::span<const std::int16_t> samples);
  void close();

 private:
  [[noreturn]] void fail(const char* why) const;
  std::filesystem::path target_;
  sf_private_tag* file_ = nullptr;
};

struct WavRecording {
  RunEnded ended;
  Clock end_time;         // where the sound stops: the show's exit or the time limit
  std::uint64_t samples;  // samples_before(end_time) at the chosen rate
};

// Plays the show headless and writes what the speaker sounded like from power-on to the end of
// the run. The file appears complete or not at all: it is written beside `path` under a
// temporary name and renamed at the end. Throws std::runtime_error naming the file on failure.
WavRecording record_show_wav(const ShowBlock& block, const HeadlessOptions& options,
                             const SpeakerSynthOptions& sound, const std::filesystem::path& path);

}  // namespace marquee
