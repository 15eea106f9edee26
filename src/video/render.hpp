// Rendering a run to a file that ordinary players show: MP4 or WebM video with sound, an
// animated GIF, a folder of numbered PNG frames, or the sound alone as WAV.
//
// The timeline is the display's: frame k is what the monitor shows from the start of retrace k
// (the display as the previous frame left it) to the start of the next. The render covers the
// retraces that begin before the run ends: at the time limit (the show still running) or at the
// show's own exit. Every output lasts exactly that many frames, the sound included.
//
// Videos and GIFs put the text screen (720 x 400) and the picture (320 x 200) into one frame
// of 320 x 240 times the scale (4:3, square pixels) by nearest neighbour, so pixels stay sharp.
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

#include "kit/headless_run.hpp"
#include "show/show_block.hpp"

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
  int scale = 3;         // frames of 320 x 240 times this (960 x 720)
  bool native = false;   // GIF at 320 x 200; PNG frames at the display's own size
  bool replace = false;  // an existing output is replaced, not an error
  int sample_rate = 48'000;
  static constexpr int max_scale = 8;
};

struct RenderHooks {
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;  // after every frame
  std::function<bool()> cancelled;  // asked before every frame; true stops the render
};

struct RenderResult {
  RunEnded ended;
  std::uint64_t frames = 0;
  Clock duration = 0;         // frames x frame_cu
  int width = 0, height = 0;  // of the frames; 0 for WAV and for PNG frames at native size
  std::uint64_t gif_images = 0;
};

RenderResult render_show(const ShowBlock& block, const HeadlessOptions& run,
                         const RenderOptions& options, const RenderHooks& hooks = {});

}  // namespace marquee
