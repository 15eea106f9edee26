// The PC speaker on the host's sound device: the SpeakerSynth renders the speaker timeline as
// the run reaches each retrace, and the samples go into SDL's audio queue, kept at about 30 ms
// so that the sound stays close to the picture (longer where nothing is heard, for fewer
// wake-ups).
#pragma once

#include <SDL_audio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/session/pacing.hpp"
#include "kit/speaker_synth.hpp"

namespace marquee {

class AudioOutput {
 public:
  // The default output device; nullptr with the reason in `why` when there is none.
  static std::unique_ptr<AudioOutput> open(const SpeakerSynthOptions& sound, std::string& why);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Receives the speaker events of the run.
  MachineObserver& speaker() { return speaker_; }
  int sample_rate() const { return synth_.sample_rate(); }

  // Starts the device on a queue of silence.
  void start();
  // The run has reached machine time `now` at a retrace: queue what the speaker played up to
  // it (every few retraces, for a device that takes long buffers).
  void feed(Clock now);
  // Holds the device where it is, queue and all (a pause), or lets it play on.
  void hold(bool held);
  // The run jumped to machine time `to` (a seek, frames stepped while paused): what was queued
  // fades out, and the sound goes on from `to` with the speaker as it is there.
  void jump(Clock to, std::uint8_t gate, std::uint16_t divisor);
  // The run was re-anchored to the wall clock after a gap: refill the queue to its target.
  void resync();
  // The run ended at `end`: the sound plays out to there, then fades over a few milliseconds
  // (so that a note cut off by closing the window does not click), and the device closes once
  // the queue has drained.
  void finish(Clock end);
  // The run ended at `end` and a new one starts from power-on on the same device: the sound
  // fades out as at the end, and the speaker of the new run starts from silence.
  void restart(Clock end);

  // The samples queued so far (silence included), for the status line.
  std::uint64_t samples_queued() const { return queued_total_; }
  // How often the run came to feed the device and found its queue empty (the device had run
  // dry and played silence in between), and how many batches it dropped because the device
  // had stopped taking samples. With MARQUEE_SOUND_STATS set in the environment, finish()
  // prints them (for bench/soak).
  std::uint64_t underruns() const { return underruns_; }
  std::uint64_t overflows() const { return overflows_; }

 private:
  AudioOutput(SDL_AudioDeviceID device, const SDL_AudioSpec& spec,
              const SpeakerSynthOptions& sound);
  void queue(const std::int16_t* samples, std::size_t count);
  void queue_silence(std::size_t count);
  void queue_fade_out(Clock end);
  std::size_t queued_samples() const;
  void start_sound_at(Clock origin);

  // The synthesiser's time 0 is the run's `origin_`; events from before it are not heard.
  struct SpeakerInput : MachineObserver {
    AudioOutput& out;
    explicit SpeakerInput(AudioOutput& o) : out(o) {}
    void on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) override {
      if (t >= out.origin_) out.synth_.on_speaker_changed(t - out.origin_, gate, divisor);
    }
  };

  SDL_AudioDeviceID device_;
  int device_buffer_samples_;
  SpeakerSynthOptions sound_;
  SpeakerSynth synth_;
  SpeakerInput speaker_{*this};
  Clock origin_ = 0;
  Clock fed_until_ = 0;
  QueueLevelControl level_;
  std::vector<std::int16_t> rendered_, adjusted_;
  std::uint64_t queued_total_ = 0;
  std::uint64_t underruns_ = 0;
  std::uint64_t overflows_ = 0;
  int retraces_unfed_ = 0;
  bool finished_ = false;
};

}  // namespace marquee
