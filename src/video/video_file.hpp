// Video files of the display with its sound (FFmpeg's libavformat and libavcodec): MP4 with
// H.264 and AAC, WebM with VP9 and Opus.
//
// One video frame per display frame: the time base is exactly one frame, 359,200 / 25,175,000 s
// (70.086 frames per second), so frame k is shown at retrace k's time. The sound's timestamps
// count samples from time 0, so both streams start together and stay in step. Frames are
// square-pixel 4:3 images; colours are converted to BT.709 limited-range YUV 4:2:0, the form
// every player and browser decodes, once per palette entry rather than once per pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>

#include "kit/display_image.hpp"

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
inline constexpr VideoCodecs webm_codecs{"webm", "libvpx-vp9", "VP9", "libopus", "Opus"};

struct VideoOptions {
  int width = 960, height = 720;  // even
  int sample_rate = 48'000;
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
