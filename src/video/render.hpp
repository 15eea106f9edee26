// Rendering a run to a file that ordinary players show: MP4 or WebM video with sound, an
// animated GIF, a folder of numbered PNG frames, or the sound alone as WAV.
//
// The timeline is the display's: frame k is what the monitor shows from the start of retrace k
// (the display as the previous frame left it) to the start of the next. By default every
// display frame is one output frame; at another output rate (--fps) each output frame shows the
// display frame of the latest retrace begun by its time (FrameTimeline). The render starts at
// the recording window's start (--from; the run itself always starts at power-on) and covers
// the output frames that begin before the run ends: at the time limit (the show still running)
// or at the show's own exit. Every output lasts exactly that many frames, the sound included.
//
// Every output but WAV puts the text screen (720 x 400) and the picture (320 x 200) into one
// frame by nearest neighbour, so pixels stay sharp. Videos and PNG frames hold the picture at an
// even whole scale in both directions, 320 x 200 times N (default 4: 1280 x 800), and show it at
// 4:3 through the pixel aspect (5:6, in the stream or the PNG's pHYs chunk): then every 2 x 2
// block of a 4:2:0 video's chroma lies inside one pixel of the picture, and its colours stay as
// sharp as the display's. With square pixels (GIF always, the others when asked) the frame is
// 320 x 240 times N, which puts 3 or 4 rows of the video frame to a pixel: the chroma of sharp
// coloured edges then straddles two pixels and bleeds.
//
// The show runs twice: a first, cheap pass counts the frames (for the progress report) and, for a
// GIF, picks its global colour table; the second pass renders. Runs are deterministic, so both
// see the same frames. The output appears complete or not at all: it is written beside the
// target under a temporary name and renamed when done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "formats/nearest_scaler.hpp"
#include "kit/headless_run.hpp"
#include "show/show_block.hpp"
#include "video/frame_timeline.hpp"
#include "video/video_file.hpp"

namespace marquee {

enum class RenderFormat : std::uint8_t { mp4, webm, gif, png, wav };

const char* render_format_name(RenderFormat format);

// A render asked for with options that cannot work: a usage error.
class RenderError : public OptionError {
 public:
  using OptionError::OptionError;
};

// The render was stopped through RenderHooks::cancelled; nothing was left at the target.
class RenderCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `format` when given (mp4, webm, gif, png, wav); otherwise from the output's extension (.mp4,
// .webm, .gif, .wav), and PNG frames for a folder (an existing one, or a name ending in '/').
// Throws RenderError.
RenderFormat choose_render_format(const std::filesystem::path& output, std::string_view format);

struct RenderOptions {
  RenderFormat format = RenderFormat::mp4;
  std::filesystem::path output;
  int scale = 0;               // the display at 320 x 240 times this; 0: default_scale(format)
  bool square_pixels = false;  // MP4, WebM and PNG frames: 320 x 240 times the scale, aspect 1:1
  bool native = false;         // GIF at 320 x 200; PNG frames at the display's own size
  bool replace = false;        // an existing output is replaced, not an error
  bool captions = false;       // MP4 and WebM: a subtitle track of the scrolling text
  int sample_rate = 48'000;
  FrameRate rate{};       // output frames per second; {} (or display_frame_rate): every retrace
  int quality = -1;       // MP4 and WebM: the encoder's constant-quality level; -1: the default
  bool lossless = false;  // MP4 and WebM: the frames exact in RGB
  VideoSpeed speed = VideoSpeed::fast;  // MP4 and WebM
  int encoder_threads = 0;              // MP4 and WebM; 0: from the cores the process may use
  static constexpr int max_scale = 8;
};

// 4 (1280 x 800, shown at 1280 x 960) for videos and PNG frames: the smallest even scale at
// which the 720 columns of the text screen lose none (at 2 they would go into 640); 3 (960 x
// 720) with square pixels, as before; 1 (320 x 240) for GIF, which every viewer can open: image
// viewers and editors hold every image of an animation as a whole 4:3 frame in memory, and at
// 640 x 480 a 30-second GIF needs some 3 GB of that, which ImageMagick (as Debian sets its
// limits) and many viewers refuse. Browsers scale a GIF up smoothly where a page makes it larger.
int default_scale(RenderFormat format, bool square_pixels = false);

struct RenderHooks {
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;  // after every frame
  std::function<bool()> cancelled;  // asked before every frame; true stops the render
};

struct RenderResult {
  RunEnded ended;
  std::uint64_t frames = 0;        // output frames
  FrameRate rate;                  // of the output frames
  Clock duration = 0;              // frames / rate
  int width = 0, height = 0;       // of the frames; 0 for WAV and for PNG frames at native size
  int aspect_x = 1, aspect_y = 1;  // of their pixels
  std::uint64_t gif_images = 0;
  std::uint64_t bytes = 0;  // of the output file (0 for PNG frames)
};

RenderResult render_show(const ShowBlock& block, const HeadlessOptions& run,
                         const RenderOptions& options, const RenderHooks& hooks = {});

}  // namespace marquee
