// The sound of a headless run: the speaker timeline rendered by the SpeakerSynth into a
// 16-bit mono WAV file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "kit/headless_run.hpp"
#include "formats/output_path.hpp"
#include "kit/speaker_synth.hpp"
#include "show/show_block.hpp"

struct sf_private_tag;  // libsndfile's SNDFILE

namespace marquee {

// A 16-bit mono WAV file (libsndfile). Errors name `name`, the file the user asked for, and
// throw OutputError with the system's reason.
class WavWriter {
 public:
  WavWriter(const std::filesystem::path& path, std::string name, int rate);
  // A stream ("-" for standard output, or a pipe) of exactly `samples` samples, whose header
  // is written first: nothing goes back into it.
  WavWriter(const std::filesystem::path& path, std::string name, int rate, std::uint64_t samples);
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();

  void write(std::span<const std::int16_t> samples);
  void close();

 private:
  [[noreturn]] void fail(int error_number, const char* library_reason) const;
  void put_bytes(const std::uint8_t* bytes, std::size_t size);
  std::string name_;
  int fd_ = -1;
  bool owns_fd_ = true;
  bool streamed_ = false;
  std::uint64_t samples_left_ = 0;
  sf_private_tag* file_ = nullptr;
};

struct WavRecording {
  RunEnded ended;
  Clock end_time;         // where the sound stops: the show's exit or the time limit
  std::uint64_t samples;  // from the window's start to end_time at the chosen rate
};

// Plays the show headless and writes what the speaker sounded like from the recording window's
// start (power-on by default) to the end of the run into `output`, and commits it. A stream (standard output, a pipe) gets the sound as it
// is made, after a first silent run that finds its length. Throws OutputError naming the
// file on failure. `watcher`, when given, sees the run's events too (for a progress line).
WavRecording record_show_wav(const ShowBlock& block, const HeadlessOptions& options,
                             const SpeakerSynthOptions& sound, StagedOutput& output,
                             MachineObserver* watcher = nullptr);
// The same into `path`, replacing a file there.
WavRecording record_show_wav(const ShowBlock& block, const HeadlessOptions& options,
                             const SpeakerSynthOptions& sound, const std::filesystem::path& path);

}  // namespace marquee
