// Video files of the display with its sound (FFmpeg's libavformat and libavcodec): MP4 with
// H.264 and AAC, WebM with VP9 and Opus.
//
// A constant frame rate: the time base is exactly one frame (at the display's own rate
// 359,200 / 25,175,000 s, 70.086 frames per second), so frame n is shown at n frames. The sound's
// timestamps count samples from the first frame, so both streams start together and stay in
// step. The frame is shown at 4:3 through its sample aspect ratio (1280 x 800 pixels of 5:6, or
// square pixels when asked). Colours are converted to BT.709 full-range YUV 4:2:0, the form
// every player and browser decodes, once per palette entry rather than once per pixel; the range,
// matrix, primaries, transfer and the chroma siting (the centre of each 2 x 2 block, which is
// what the conversion averages) are all signalled in the stream, so that no player has to
// guess. Lossless videos keep the frames in RGB instead (H.264's
// RGB form in MP4, VP9's in WebM), which only FFmpeg-based players (mpv, VLC, ffplay, Kodi) read:
// browsers refuse them. Captions go in as a subtitle track, each cue written just before the first
// frame it is shown with; their times count from the video's start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "archive/captions.hpp"
#include "kit/display_image.hpp"
#include "video/frame_timeline.hpp"

namespace marquee {

// The container and the FFmpeg encoders by name; the names also go into error messages.
struct VideoCodecs {
  const char* muxer;
  const char* video_encoder;
  const char* video_name;
  const char* audio_encoder;
  const char* audio_name;
};
inline constexpr VideoCodecs mp4_codecs{"mp4", "libx264", "H.264", "aac", "AAC"};
inline constexpr VideoCodecs mp4_lossless_codecs{"mp4", "libx264rgb", "H.264 RGB", "aac", "AAC"};
inline constexpr VideoCodecs webm_codecs{"webm", "libvpx-vp9", "VP9", "libopus", "Opus"};

int max_video_quality(const VideoCodecs& codecs);

// How much CPU the encoder spends for a smaller file.
enum class VideoSpeed : std::uint8_t { fast, medium, slow };

// The encoder threads for `allowed` cores the process may run on: as many as there are cores,
// up to `most` (more threads than cores only queue; past `most`, each thread's frames cost memory
// and no more speed).
int encoder_threads(int allowed, int most);
// The cores this process may run on (its affinity mask, which taskset and container limits set),
// at least 1.
int usable_cores();

// The encoders' constant-quality scales (x264's and libvpx's CRF): 0 is the best, the highest
// number the smallest file. The defaults keep every frame, decoded to RGB, within 45 dB PSNR of
// the exact frames, also for saturated one-pixel detail (tests/render_test.cpp).
int default_video_quality(const VideoCodecs& codecs, VideoSpeed speed = VideoSpeed::fast);
int max_video_quality(const VideoCodecs& codecs);

struct VideoOptions {
  int width = 960, height = 720;  // even
  // The width of a pixel against its height: the frame is shown at width x aspect_x / aspect_y
  // by height.
  int aspect_x = 1, aspect_y = 1;
  int sample_rate = 48'000;
  FrameRate rate = display_frame_rate;
  int quality = -1;  // -1: default_video_quality
  bool lossless = false;
  VideoSpeed speed = VideoSpeed::fast;
  int threads = 0;  // 0: from usable_cores()
  // A subtitle track of these (mov_text in MP4, WebVTT in WebM) when there are any.
  std::vector<Caption> captions;
};

class VideoFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VideoFileWriter {
 public:
  // Opens `path` and both encoders; errors name `target`, the file the user asked for. Throws
  // VideoFileError, also when this FFmpeg lacks one of the encoders.
  VideoFileWriter(const std::filesystem::path& path, const std::filesystem::path& target,
                  const VideoCodecs& codecs, const VideoOptions& options);
  ~VideoFileWriter();
  VideoFileWriter(const VideoFileWriter&) = delete;
  VideoFileWriter& operator=(const VideoFileWriter&) = delete;

  // The next display frame, of any size: it is scaled to the video's by nearest neighbour.
  void add_frame(const IndexedImage& frame);
  // The next samples of the sound (16-bit mono at the sample rate).
  void add_sound(std::span<const std::int16_t> samples);
  // Encodes what is pending, writes the index and closes the file.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marquee
