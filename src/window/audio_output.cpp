#include "window/audio_output.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

namespace marquee {
namespace {

constexpr int preferred_rate = 48'000;
constexpr int fade_ms = 10;
constexpr int max_drain_ms = 250;
// A device that stops taking samples (unplugged, stalled) must not make the queue grow without
// end; past this the batches are dropped.
constexpr int overflow_ms = 200;

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::open(const SpeakerSynthOptions& sound, std::string& why) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    why = SDL_GetError();
    return nullptr;
  }
  SDL_AudioSpec wanted{}, obtained{};
  // Buffers of about 10 ms keep the queue short. The drivers that stand in for a device (no
  // sound, or a file) time each buffer with a whole number of milliseconds, so for them the
  // buffer is made exactly 8 ms long; otherwise they would take samples faster than they play.
  // Where nothing is heard, 64 ms: SDL's thread then wakes 16 times a second, not 125.
  const char* driver = SDL_GetCurrentAudioDriver();
  const bool unheard = driver && std::strcmp(driver, "dummy") == 0;
  const bool timed_in_ms = unheard || (driver && std::strcmp(driver, "disk") == 0);
  wanted.freq = timed_in_ms ? 32'000 : preferred_rate;
  wanted.samples = unheard ? 2048 : timed_in_ms ? 256 : 512;  // SDL wants a power of 2
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.callback = nullptr;  // queued
  const int allowed = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, allowed);
  if (device == 0) {
    why = SDL_GetError();
    return nullptr;
  }
  if (obtained.freq < SpeakerSynth::min_sample_rate ||
      obtained.freq > SpeakerSynth::max_sample_rate) {
    SDL_CloseAudioDevice(device);
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (device == 0) {
      why = SDL_GetError();
      return nullptr;
    }
  }
  return std::unique_ptr<AudioOutput>(new AudioOutput(device, obtained, sound));
}

AudioOutput::AudioOutput(SDL_AudioDeviceID device, const SDL_AudioSpec& spec,
                         const SpeakerSynthOptions& sound)
    : device_(device),
      device_buffer_samples_(spec.samples),
      sound_([&] {
        SpeakerSynthOptions options = sound;
        options.sample_rate = spec.freq;
        return options;
      }()),
      synth_(sound_),
      level_(spec.freq, QueueLevelControl::for_device_buffer(1000.0 * spec.samples / spec.freq)) {
  // Two retraces' worth of samples and then some: no growth while the show runs.
  rendered_.resize(static_cast<std::size_t>(spec.freq / 20));
  adjusted_.resize(rendered_.size() * 2);
}

AudioOutput::~AudioOutput() {
  SDL_CloseAudioDevice(device_);
}

std::size_t AudioOutput::queued_samples() const {
  return SDL_GetQueuedAudioSize(device_) / sizeof(std::int16_t);
}

void AudioOutput::queue(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return;
  SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(std::int16_t)));
  queued_total_ += count;
}

void AudioOutput::queue_silence(std::size_t count) {
  std::fill(adjusted_.begin(), adjusted_.end(), 0);
  while (count > 0) {
    const std::size_t n = std::min(count, adjusted_.size());
    queue(adjusted_.data(), n);
    count -= n;
  }
}

void AudioOutput::start() {
  queue_silence(level_.fill_to_target(0));
  SDL_PauseAudioDevice(device_, 0);
}

void AudioOutput::resync() {
  queue_silence(level_.fill_to_target(queued_samples()));
  level_.restart();
}

void AudioOutput::hold(bool held) {
  SDL_PauseAudioDevice(device_, held ? 1 : 0);
}

void AudioOutput::feed(Clock now) {
  if (finished_) return;
  if (++retraces_unfed_ < level_.batch_retraces()) return;
  retraces_unfed_ = 0;
  if (queued_samples() == 0) ++underruns_;
  fed_until_ = std::max(fed_until_, now);
  now = now >= origin_ ? now - origin_ : 0;
  const std::size_t overflow = static_cast<std::size_t>(sample_rate()) * overflow_ms / 1000;
  for (;;) {
    const std::size_t n = synth_.render(now, rendered_);
    if (n == 0) return;
    const std::size_t queued = queued_samples();
    if (queued > overflow) {
      ++overflows_;
      return;
    }
    const int correction = level_.correction(queued, n);
    const std::size_t out = static_cast<std::size_t>(static_cast<long>(n) + correction);
    if (correction == 0) {
      queue(rendered_.data(), n);
    } else {
      // Stretch or shrink the batch by repeating or leaving out samples spread evenly over it:
      // a shift of a few 20-microsecond steps that nobody hears.
      for (std::size_t i = 0; i < out; ++i) adjusted_[i] = rendered_[i * n / out];
      queue(adjusted_.data(), out);
    }
    if (n < rendered_.size()) return;
  }
}

void AudioOutput::queue_fade_out(Clock end) {
  // The sound up to the end, then a fade over what the speaker would have gone on playing.
  end = end >= origin_ ? end - origin_ : 0;
  const Clock fade_end = end + static_cast<Clock>(fade_ms) * (second_cu / 1000);
  const std::uint64_t fade_first = SpeakerSynth::samples_before(end, sample_rate());
  const std::uint64_t fade_last = SpeakerSynth::samples_before(fade_end, sample_rate());
  const double fade_length =
      static_cast<double>(std::max<std::uint64_t>(1, fade_last - fade_first));
  for (;;) {
    const std::uint64_t first = synth_.samples_rendered();
    const std::size_t n = synth_.render_to_end(fade_end, rendered_);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t index = first + i;
      if (index < fade_first) continue;
      const double gain = 1.0 - static_cast<double>(index - fade_first) / fade_length;
      rendered_[i] = static_cast<std::int16_t>(std::max(0.0, gain) * rendered_[i]);
    }
    queue(rendered_.data(), n);
    if (n < rendered_.size()) break;
  }
}

void AudioOutput::start_sound_at(Clock origin) {
  synth_ = SpeakerSynth(sound_);
  origin_ = origin;
  fed_until_ = origin;
}

void AudioOutput::restart(Clock end) {
  if (finished_) return;
  queue_fade_out(end);
  start_sound_at(0);
}

void AudioOutput::jump(Clock to, std::uint8_t gate, std::uint16_t divisor) {
  if (finished_) return;
  queue_fade_out(fed_until_);
  start_sound_at(to);
  synth_.on_speaker_changed(0, gate, divisor);
  resync();
}

void AudioOutput::finish(Clock end) {
  if (finished_) return;
  finished_ = true;
  queue_fade_out(end);
  // A device buffer of silence pushes the last samples out of the device's own buffer.
  queue_silence(static_cast<std::size_t>(device_buffer_samples_));
  for (int waited = 0; queued_samples() > 0 && waited < max_drain_ms; waited += 2) SDL_Delay(2);
  SDL_Delay(static_cast<Uint32>(device_buffer_samples_ * 1000 / sample_rate() + 1));
  SDL_PauseAudioDevice(device_, 1);
  if (SDL_getenv("MARQUEE_SOUND_STATS")) {
    std::fprintf(stderr,
                 "marquee: sound queue: %llu underruns, %llu batches dropped, %llu samples "
                 "queued\n",
                 static_cast<unsigned long long>(underruns_),
                 static_cast<unsigned long long>(overflows_),
                 static_cast<unsigned long long>(queued_total_));
  }
}

}  // namespace marquee
