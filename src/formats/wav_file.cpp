#include "formats/wav_file.hpp"

#include "formats/output_path.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace marquee {

WavWriter::WavWriter(const std::filesystem::path& path, std::string name, int rate)
    : name_(std::move(name)) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(errno, nullptr);
  errno = 0;
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (!file_) fail(errno, sf_strerror(nullptr));
}

WavWriter::WavWriter(const std::filesystem::path& path, std::string name, int rate,
                     std::uint64_t samples)
    : name_(std::move(name)), streamed_(true), samples_left_(samples) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    owns_fd_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) fail(errno, nullptr);
  }
  // The canonical header of 16-bit mono PCM, as libsndfile writes it for a file.
  const auto data_bytes =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(samples * 2, 0xFFFFFFDBu));
  std::array<std::uint8_t, 44> header{};
  const auto put = [&header](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) header[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  std::memcpy(header.data(), "RIFF", 4);
  put(4, 36 + data_bytes, 4);
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4);
  put(20, 1, 2);  // PCM
  put(22, 1, 2);  // mono
  put(24, static_cast<std::uint32_t>(rate), 4);
  put(28, static_cast<std::uint32_t>(rate) * 2, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  std::memcpy(header.data() + 36, "data", 4);
  put(40, data_bytes, 4);
  put_bytes(header.data(), header.size());
}

void WavWriter::put_bytes(const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO, nullptr);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

WavWriter::~WavWriter() {
  if (file_) sf_close(file_);
  if (fd_ >= 0 && owns_fd_) ::close(fd_);
}

void WavWriter::write(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  if (streamed_) {
    if (samples.size() > samples_left_) {
      throw std::logic_error("a streamed WAV got more samples than its header announced");
    }
    samples_left_ -= samples.size();
    std::array<std::uint8_t, 8192> bytes;
    while (!samples.empty()) {
      const std::size_t n = std::min(samples.size(), bytes.size() / 2);
      for (std::size_t i = 0; i < n; ++i) {
        const auto sample = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(sample);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
      }
      put_bytes(bytes.data(), 2 * n);
      samples = samples.subspan(n);
    }
    return;
  }
  const auto count = static_cast<sf_count_t>(samples.size());
  errno = 0;
  if (sf_write_short(file_, samples.data(), count) != count) fail(errno, sf_strerror(file_));
}

void WavWriter::close() {
  if (streamed_) {
    if (samples_left_ != 0) throw std::logic_error("a streamed WAV ended before its announced end");
    const int fd = fd_;
    fd_ = -1;
    if (owns_fd_ && ::close(fd) != 0) fail(errno, nullptr);
    return;
  }
  errno = 0;
  const int error = sf_close(file_);
  file_ = nullptr;
  if (error != 0) fail(errno, sf_error_number(error));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno, nullptr);
}

void WavWriter::fail(int error_number, const char* library_reason) const {
  // The system's reason where there is one; the library's words say the same less plainly.
  const std::string why =
      error_number != 0 || !library_reason ? std::strerror(error_number) : library_reason;
  throw OutputError("cannot write " + name_ + ": " + why);
}

namespace {

// Renders the timeline as it comes: before each speaker change, everything up to it is settled,
// so the synthesiser's queue never holds more than that one event.
// What comes before `from` is heard (it sets the speaker's state) but not written.
class SpeakerRecorder : public MachineObserver {
 public:
  SpeakerRecorder(const SpeakerSynthOptions& sound, WavWriter& file, Clock from)
      : synth_(sound),
        file_(file),
        samples_to_drop_(SpeakerSynth::samples_before(from, sound.sample_rate)) {}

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
      const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(n, samples_to_drop_));
      samples_to_drop_ -= dropped;
      file_.write(std::span<const std::int16_t>(buffer_.data() + dropped, n - dropped));
      if (n < buffer_.size()) return;
    }
  }

  SpeakerSynth synth_;
  WavWriter& file_;
  std::uint64_t samples_to_drop_;
  std::array<std::int16_t, 4096> buffer_{};
  Clock latest_ = 0;
};

// The time of the run's last event, which is where its sound ends.
struct LatestEvent : MachineObserver {
  void on_speaker_changed(Clock t, std::uint8_t, std::uint16_t) override { seen(t); }
  void on_mode_set(Clock t, VideoMode) override { seen(t); }
  void on_wait_returned(Clock t, const Machine&) override { seen(t); }
  void on_key_consumed(Clock t) override { seen(t); }
  void on_terminated(Clock t, std::uint8_t) override { seen(t); }
  void seen(Clock t) { latest = std::max(latest, t); }
  Clock latest = 0;
};

}  // namespace

WavRecording record_show_wav(const ShowBlock& block, const HeadlessOptions& options,
                             const SpeakerSynthOptions& sound, StagedOutput& output,
                             MachineObserver* watcher) {
  if (sound.sample_rate < SpeakerSynth::min_sample_rate ||
      sound.sample_rate > SpeakerSynth::max_sample_rate) {
    throw std::invalid_argument("a sample rate of " + std::to_string(sound.sample_rate) +
                                " Hz is outside " + std::to_string(SpeakerSynth::min_sample_rate) +
                                ".." + std::to_string(SpeakerSynth::max_sample_rate));
  }
  // A run that hit its limit ends there; one that ended by itself ends at its exit, plus the
  // moment the band-limited switch-off of the speaker needs to settle, so that the file does not
  // stop in the middle of that step (a click in every player).
  const Clock settle_cu = static_cast<Clock>(2 * SpeakerSynth::kernel_half_width) * second_cu /
                          static_cast<Clock>(sound.sample_rate);
  const auto end_of = [&](const RunEnded& ended, Clock latest) {
    return ended.why == RunEnded::Why::limit ? options.run_limit : latest + settle_cu;
  };
  WavRecording recording{};
  // What comes before the recording window is heard but not written.
  const std::uint64_t samples_skipped =
      SpeakerSynth::samples_before(options.record_from, sound.sample_rate);
  const std::string nothing_before_from =
      output.name() + ": nothing to record: the run ends before --from";
  std::optional<WavWriter> file;
  if (output.streams()) {
    // A stream cannot go back for the header: a first, silent run finds the end, and with it
    // the length the header announces. Runs are deterministic, so the second ends there too.
    LatestEvent survey;
    const RunEnded ended = run_headless(block, options, &survey);
    const Clock end = end_of(ended, survey.latest);
    if (end <= options.record_from) throw OutputError(nothing_before_from);
    file.emplace(output.path(), output.name(), sound.sample_rate,
                 SpeakerSynth::samples_before(end, sound.sample_rate) - samples_skipped);
  } else {
    file.emplace(output.path(), output.name(), sound.sample_rate);
  }
  {
    SpeakerRecorder recorder(sound, *file, options.record_from);
    ObserverFanOut both({&recorder, watcher});
    recording.ended =
        run_headless(block, options, watcher ? static_cast<MachineObserver*>(&both) : &recorder);
    recording.end_time = end_of(recording.ended, recorder.latest());
    if (recording.end_time <= options.record_from) throw OutputError(nothing_before_from);
    recorder.finish(recording.end_time);
  }
  file->close();
  output.commit();
  recording.samples =
      SpeakerSynth::samples_before(recording.end_time, sound.sample_rate) - samples_skipped;
  return recording;
}

}  // namespace marquee

namespace marquee {

WavRecording record_show_wav(const ShowBlock& block, const HeadlessOptions& options,
                             const SpeakerSynthOptions& sound, const std::filesystem::path& path) {
  StagedOutput output(path, {OutputKind::file, true, false});
  return record_show_wav(block, options, sound, output);
}

}  // namespace marquee
