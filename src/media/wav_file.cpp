#include "media/wav_file.hpp"

#include "media/output_path.hpp"

#include <sndfile.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace marquee {

WavWriter::WavWriter(const std::filesystem::path& path, const std::filesystem::path& target,
                     int rate)
    : target_(target) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  file_ = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file_) fail(sf_strerror(nullptr));
}

WavWriter::~WavWriter() {
  if (file_) sf_close(file_);
}

void WavWriter::write(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  const auto count = static_cast<sf_count_t>(samples.size());
  if (sf_write_short(file_, samples.data(), count) != count) fail(sf_strerror(file_));
}

void WavWriter::close() {
  const int error = sf_close(file_);
  file_ = nullptr;
  if (error != 0) fail(sf_error_number(error));
}

void WavWriter::fail(const char* why) const {
  throw std::runtime_error(target_.string() + ": cannot be written: " + why);
}

namespace {

// Renders the timeline as it comes: before each speaker change, everything up to it is settled,
// so the synthesiser's queue never holds more than that one event.
class SpeakerRecorder : public MachineObserver {
 public:
  SpeakerRecorder(const SpeakerSynthOptions& sound, WavWriter& file) : synth_(sound), file_(file) {}

  void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
    pump([&](std::span<std::int16_t> out) { return synth_.render(t, out); });
    synth_.on_speaker_changed(t, gate, divisor);
    seen(t);
  }
  void on_mode_set(Clock t, VideoMode) override { seen(t); }
  void on_wait_returned(Clock t, const Machine&) override { seen(t); }
  void on_key_consumed(Clock t) override { seen(t); }
  void on_terminated(Clock t, std::uint8_t) override { seen(t); }

  void finish(Clock end) {
    pump([&](std::span<std::int16_t> out) { return synth_.render_to_end(end, out); });
  }
  Clock latest() const { return latest_; }

 private:
  void seen(Clock t) { latest_ = std::max(latest_, t); }
  void pump(const std::function<std::size_t(std::span<std::int16_t>)>& render) {
    for (;;) {
      const std::size_t n = render(buffer_);
      file_.write(std::span<const std::int16_t>(buffer_.data(), n));
      if (n < buffer_.size()) return;
    }
  }

  SpeakerSynth synth_;
  WavWriter& file_;
  std::array<std::int16_t, 4096> buffer_{};
  Clock latest_ = 0;
};

}  // namespace

WavRecording record_show_wav(const ShowBlock& block, const HeadlessOptions& options,
                             const SpeakerSynthOptions& sound, const std::filesystem::path& path) {
  if (sound.sample_rate < SpeakerSynth::min_sample_rate ||
      sound.sample_rate > SpeakerSynth::max_sample_rate) {
    throw std::invalid_argument("a sample rate of " + std::to_string(sound.sample_rate) +
                                " Hz is outside " + std::to_string(SpeakerSynth::min_sample_rate) +
                                ".." + std::to_string(SpeakerSynth::max_sample_rate));
  }
  const std::filesystem::path temporary = staging_path_for(path);
  WavRecording recording{};
  try {
    WavWriter file(temporary, path, sound.sample_rate);
    {
      SpeakerRecorder recorder(sound, file);
      recording.ended = run_headless(block, options, &recorder);
      // A run that hit its limit ends there; one that ended by itself ends at its exit, plus
      // the moment the band-limited switch-off of the speaker needs to settle, so that the
      // file does not stop in the middle of that step (a click in every player).
      const Clock settle_cu =
          static_cast<Clock>(2 * SpeakerSynth::kernel_half_width) * second_cu /
          static_cast<Clock>(sound.sample_rate);
      recording.end_time =
          recording.ended.why == RunEnded::Why::limit
              ? options.run_limit
              : recorder.latest() + settle_cu;
      recorder.finish(recording.end_time);
    }
    file.close();
    publish_output(temporary, path);
  } catch (...) {
    discard_staged_output(temporary, path);
    throw;
  }
  recording.samples = SpeakerSynth::samples_before(recording.end_time, sound.sample_rate);
  return recording;
}

}  // namespace marquee
