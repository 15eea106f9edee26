#include "video/render.hpp"

#include "formats/output_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "archive/captions.hpp"
#include "formats/nearest_scaler.hpp"
#include "formats/png_file.hpp"
#include "formats/wav_file.hpp"
#include "kit/display_image.hpp"
#include "kit/speaker_synth.hpp"
#include "video/gif_file.hpp"
#include "video/video_file.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<RenderFormat, const char*>, 5> format_names{{
    {RenderFormat::mp4, "mp4"},
    {RenderFormat::webm, "webm"},
    {RenderFormat::gif, "gif"},
    {RenderFormat::png, "png"},
    {RenderFormat::wav, "wav"},
}};

std::optional<RenderFormat> format_named(std::string_view name) {
  for (const auto& [format, format_name] : format_names) {
    if (name == format_name) return format;
  }
  return std::nullopt;
}

bool is_folder_format(RenderFormat format) {
  return format == RenderFormat::png;
}

// ---- where the frames and the sound go ----------------------------------------------------------

class RenderSink {
 public:
  virtual ~RenderSink() = default;
  virtual bool wants_frames() const { return true; }
  virtual bool wants_sound() const { return false; }
  virtual void add_frame(std::uint64_t /*k*/, const IndexedImage& /*frame*/) {}
  virtual void add_sound(std::span<const std::int16_t> /*samples*/) {}
  virtual void finish() = 0;
};

class VideoSink : public RenderSink {
 public:
  VideoSink(const fs::path& path, const fs::path& target, const VideoCodecs& codecs,
            const VideoOptions& options)
      : writer_(path, target, codecs, options) {}
  bool wants_sound() const override { return true; }
  void add_frame(std::uint64_t, const IndexedImage& frame) override { writer_.add_frame(frame); }
  void add_sound(std::span<const std::int16_t> samples) override { writer_.add_sound(samples); }
  void finish() override { writer_.finish(); }

 private:
  VideoFileWriter writer_;
};

class GifSink : public RenderSink {
 public:
  GifSink(const fs::path& path, const fs::path& target, const GifOptions& options)
      : writer_(path, target, options) {}
  void add_frame(std::uint64_t k, const IndexedImage& frame) override {
    writer_.add_frame(k, frame);
  }
  void finish() override { writer_.finish(); }
  std::uint64_t images() const { return writer_.images_written(); }

 private:
  GifAnimationWriter writer_;
};

class PngFolderSink : public RenderSink {
 public:
  // `aspect`: the pixel aspect of every frame; none: each frame at the display's own size.
  PngFolderSink(fs::path folder, fs::path shown_as, std::optional<PixelAspect> aspect)
      : folder_(std::move(folder)), shown_as_(std::move(shown_as)), aspect_(aspect) {}
  void add_frame(std::uint64_t k, const IndexedImage& frame) override {
    // Where a pixel is not square the PNG says how wide it is.
    const PixelAspect pixel = aspect_ ? *aspect_ : display_pixel_aspect(frame.width);
    const std::string name = frame_file_name(k);
    write_png(folder_ / name, frame, pixel, shown_as_ / name);
  }
  void finish() override {}

 private:
  fs::path folder_, shown_as_;
  std::optional<PixelAspect> aspect_;
};

class WavSink : public RenderSink {
 public:
  WavSink(const fs::path& path, const fs::path& target, int rate)
      : writer_(path, target.string(), rate) {}
  bool wants_frames() const override { return false; }
  bool wants_sound() const override { return true; }
  void add_sound(std::span<const std::int16_t> samples) override { writer_.write(samples); }
  void finish() override { writer_.close(); }

 private:
  WavWriter writer_;
};

// ---- the two passes -----------------------------------------------------------------------------

bool within(std::uint64_t k, const HeadlessOptions& run) {
  return run.run_limit == never_cu || retrace_start_cu(k) < run.run_limit;
}

// The first pass: how many frames, and which palettes they show.
class Survey : public MachineObserver {
 public:
  Survey(const HeadlessOptions& run, const FrameTimeline& timeline, const RenderHooks& hooks,
         bool palettes)
      : run_(run), stepper_(timeline, run.run_limit), hooks_(hooks), palettes_(palettes) {}
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (!within(k, run_)) return;
    if (hooks_.cancelled && hooks_.cancelled()) throw RenderCancelled("render interrupted");
    const std::uint64_t shown = stepper_.frames_at(k);
    if (!palettes_ || shown == 0) return;
    RgbPalette palette{};
    if (!pc.blanked()) std::ranges::transform(pc.dac(), palette.begin(), dac_to_8bit);
    for (std::uint64_t i = 0; i < shown; ++i) survey_.add(palette);
  }
  std::uint64_t frames() const { return stepper_.frames(); }
  RgbPalette best_palette() const { return survey_.best(); }

 private:
  const HeadlessOptions& run_;
  FrameStepper stepper_;
  const RenderHooks& hooks_;
  bool palettes_;
  GifPaletteSurvey survey_;
};

// The second pass: every frame into the sink, and the sound as far as each retrace (the
// synthesiser hears the speaker beside the renderer from power-on; what it plays before the
// timeline's origin is dropped).
class Renderer : public MachineObserver {
 public:
  Renderer(const HeadlessOptions& run, const FrameTimeline& timeline, const RenderHooks& hooks,
           RenderSink& sink, std::optional<NearestScaler> scaler, int sample_rate,
           std::uint64_t total)
      : run_(run),
        timeline_(timeline),
        stepper_(timeline, run.run_limit),
        hooks_(hooks),
        sink_(sink),
        scaler_(std::move(scaler)),
        total_(total) {
    if (sink_.wants_sound()) {
      SpeakerSynthOptions sound;
      sound.sample_rate = sample_rate;
      synth_.emplace(sound);
      samples_to_drop_ = SpeakerSynth::samples_before(timeline.origin(), sample_rate);
    }
  }
  bool wants_retrace_starts() const override { return true; }

  void on_retrace_start(std::uint64_t k, const Machine& pc) override {
    if (!within(k, run_)) return;
    if (hooks_.cancelled && hooks_.cancelled()) throw RenderCancelled("render interrupted");
    const std::uint64_t first = stepper_.frames();
    const std::uint64_t shown = stepper_.frames_at(k);
    if (stepper_.frames() > total_) {
      throw std::logic_error("the render's second pass saw other frames than the first");
    }
    if (shown > 0 && sink_.wants_frames()) {
      capture_display(pc.display(), display_);
      if (scaler_) scaler_->scale(display_, scaled_);
      for (std::uint64_t j = first; j < first + shown; ++j) {
        sink_.add_frame(j, scaler_ ? scaled_ : display_);
      }
    }
    if (synth_)
      pump([&](std::span<std::int16_t> out) { return synth_->render(retrace_start_cu(k), out); });
    if (shown > 0 && hooks_.progress) hooks_.progress(stepper_.frames(), total_);
  }

  // The speaker's events, in the same run, for a fan-out beside this renderer.
  MachineObserver* sound_source() { return synth_ ? &*synth_ : nullptr; }

  // The sound up to the end of the last frame.
  void finish() {
    if (stepper_.frames() != total_) {
      throw std::logic_error("the render's second pass saw other frames than the first");
    }
    if (synth_)
      pump([&](std::span<std::int16_t> out) {
        return synth_->render_to_end(timeline_.time_of(total_), out);
      });
    sink_.finish();
  }

 private:
  template <class Render>
  void pump(Render&& render) {
    for (;;) {
      const std::size_t n = render(std::span<std::int16_t>(samples_));
      const std::size_t dropped =
          static_cast<std::size_t>(std::min<std::uint64_t>(n, samples_to_drop_));
      samples_to_drop_ -= dropped;
      if (n > dropped) {
        sink_.add_sound(std::span<const std::int16_t>(samples_.data() + dropped, n - dropped));
      }
      if (n < samples_.size()) return;
    }
  }

  const HeadlessOptions& run_;
  FrameTimeline timeline_;
  FrameStepper stepper_;
  const RenderHooks& hooks_;
  RenderSink& sink_;
  std::optional<NearestScaler> scaler_;
  std::optional<SpeakerSynth> synth_;
  std::uint64_t samples_to_drop_ = 0;  // the sound before the origin
  std::uint64_t total_;
  IndexedImage display_, scaled_;
  std::array<std::int16_t, 4096> samples_{};
};

}  // namespace

const char* render_format_name(RenderFormat format) {
  for (const auto& [f, name] : format_names) {
    if (f == format) return name;
  }
  return "?";
}

RenderFormat choose_render_format(const fs::path& output, std::string_view format) {
  const std::string text = output.string();
  std::string extension = output.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto by_extension = format_named(extension);
  if (!format.empty()) {
    const auto named = format_named(format);
    if (!named) {
      throw RenderError("--format: unknown format '" + std::string(format) +
                        "' (mp4, webm, gif, png or wav)");
    }
    // A name that says one format and --format another is a slip, not a wish.
    if (by_extension && *by_extension != *named && !text.ends_with('/')) {
      throw RenderError("--format " + std::string(format) + " does not match the name " + text +
                        "; name it ." + std::string(format) + " or leave --format out");
    }
    return *named;
  }
  if (by_extension && extension != "png" && !text.ends_with('/')) return *by_extension;
  std::error_code error;
  if (text.ends_with('/') || fs::is_directory(output, error)) return RenderFormat::png;
  if (text == "-") throw RenderError("-o - needs --format: mp4, webm, gif or wav");
  throw RenderError(text +
                    ": cannot tell the format from the name; use .mp4, .webm, .gif or "
                    ".wav, a folder for PNG frames, or --format");
}

int default_scale(RenderFormat format, bool square_pixels) {
  return format == RenderFormat::gif ? 1 : square_pixels ? 3 : 4;
}

namespace {

bool is_video(RenderFormat format) {
  return format == RenderFormat::mp4 || format == RenderFormat::webm;
}

// The options that apply to some formats only, and their ranges.
void check_options(const RenderOptions& options, const HeadlessOptions& run) {
  if (options.scale < 0 || options.scale > RenderOptions::max_scale) {
    throw RenderError("--scale: " + std::to_string(options.scale) + " is outside 1.." +
                      std::to_string(RenderOptions::max_scale));
  }
  if (options.native && options.format != RenderFormat::gif &&
      options.format != RenderFormat::png) {
    throw RenderError("--native applies to GIF and PNG output only");
  }
  if (options.square_pixels && !is_video(options.format) && options.format != RenderFormat::png) {
    throw RenderError(
        "--square-pixels applies to MP4, WebM and PNG output only (GIF pixels are always "
        "square; --native gives the display's own)");
  }
  if (options.square_pixels && options.native) {
    throw RenderError("--square-pixels and --native exclude each other");
  }
  if (options.speed != VideoSpeed{} && !is_video(options.format)) {
    throw RenderError("--speed applies to MP4 and WebM output only");
  }
  if (options.rate.num != 0 && options.format == RenderFormat::wav) {
    throw RenderError("--fps applies to video, GIF and PNG output, not to WAV");
  }
  if ((options.quality >= 0 || options.lossless) && !is_video(options.format)) {
    throw RenderError(std::string(options.lossless ? "--lossless" : "--quality") +
                      " applies to MP4 and WebM output only (GIF, PNG and WAV are lossless)");
  }
  if (options.quality >= 0 && options.lossless) {
    throw RenderError("--quality and --lossless exclude each other");
  }
  const VideoCodecs& codecs = options.format == RenderFormat::mp4 ? mp4_codecs : webm_codecs;
  if (is_video(options.format) && options.quality > max_video_quality(codecs)) {
    throw RenderError("--quality: " + std::to_string(options.quality) + " is outside 0.." +
                      std::to_string(max_video_quality(codecs)) + " for " + codecs.video_name);
  }
  if (options.captions && options.format != RenderFormat::mp4 &&
      options.format != RenderFormat::webm) {
    throw RenderError(
        "--captions applies to MP4 and WebM output only (captions -o FILE.vtt "
        "writes them alone)");
  }
  if (run.run_limit != never_cu && run.record_from >= run.run_limit) {
    throw RenderError("nothing to render: --from is not before the end of the run");
  }
}

// The captions of a video that starts at `from`: their times from there, none of what ended
// before it.
std::vector<Caption> captions_from(std::vector<Caption> captions, Clock from) {
  std::vector<Caption> kept;
  for (Caption& cue : captions) {
    if (cue.end <= from) continue;
    cue.start = cue.start > from ? cue.start - from : 0;
    cue.end -= from;
    kept.push_back(std::move(cue));
  }
  return kept;
}

std::uint64_t size_of(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

RenderResult render_show(const ShowBlock& block, const HeadlessOptions& run,
                         const RenderOptions& options, const RenderHooks& hooks) {
  check_options(options, run);
  // The output first, so that a path that cannot be written fails before the show runs.
  StagedOutput output(options.output, {is_folder_format(options.format) ? OutputKind::frame_folder
                                                                        : OutputKind::file,
                                       options.replace, !is_folder_format(options.format)});
  const fs::path target = output.name();  // as errors name it

  RenderResult result;
  result.rate = options.rate.num != 0 ? options.rate : display_frame_rate;
  const FrameTimeline timeline(run.record_from, result.rate);
  Survey survey(run, timeline, hooks, options.format == RenderFormat::gif);
  result.ended = run_headless(block, run, &survey);
  result.frames = survey.frames();
  if (result.frames == 0) {
    throw RenderError(run.record_from > 0
                          ? "nothing to render: the run ends before --from"
                          : "nothing to render: the run ends before its first frame");
  }
  result.duration = timeline.time_of(result.frames) - timeline.origin();

  const int scale =
      options.scale > 0 ? options.scale : default_scale(options.format, options.square_pixels);
  FrameShape shape =
      frame_shape(scale, options.square_pixels || options.format == RenderFormat::gif);
  if (options.native) shape = {320, 200, display_pixel_aspect(320)};
  const int width = shape.width, height = shape.height;
  std::optional<NearestScaler> scaler;  // the video writer scales as it converts the colours
  if (options.format == RenderFormat::gif ||
      (options.format == RenderFormat::png && !options.native)) {
    scaler.emplace(width, height);
  }
  if (options.format != RenderFormat::wav &&
      !(options.native && options.format == RenderFormat::png)) {
    result.width = width;
    result.height = height;
    result.aspect_x = shape.aspect.x;
    result.aspect_y = shape.aspect.y;
  }

  std::unique_ptr<RenderSink> sink;
  GifSink* gif = nullptr;
  switch (options.format) {
    case RenderFormat::mp4:
    case RenderFormat::webm: {
      VideoOptions video;
      video.width = width;
      video.height = height;
      video.aspect_x = shape.aspect.x;
      video.aspect_y = shape.aspect.y;
      video.speed = options.speed;
      video.threads = options.encoder_threads;
      video.sample_rate = options.sample_rate;
      video.rate = result.rate;
      video.quality = options.quality;
      video.lossless = options.lossless;
      if (options.captions)
        video.captions = captions_from(show_captions(block, run), run.record_from);
      const VideoCodecs& codecs = options.format == RenderFormat::webm ? webm_codecs
                                  : options.lossless                   ? mp4_lossless_codecs
                                                                       : mp4_codecs;
      sink = std::make_unique<VideoSink>(output.path(), target, codecs, video);
      break;
    }
    case RenderFormat::gif: {
      GifOptions gif_options;
      gif_options.width = width;
      gif_options.height = height;
      gif_options.global_palette = survey.best_palette();
      gif_options.end_frame = result.frames;
      gif_options.rate = result.rate;
      // 320 x 200 shown at 4:3: a pixel is 5/6 as wide as it is high, (38 + 15) / 64.
      gif_options.aspect_byte = options.native ? 38 : 0;
      auto gif_sink = std::make_unique<GifSink>(output.path(), target, gif_options);
      gif = gif_sink.get();
      sink = std::move(gif_sink);
      break;
    }
    case RenderFormat::png:
      sink = std::make_unique<PngFolderSink>(
          output.path(), output.target(),
          options.native ? std::nullopt : std::optional(shape.aspect));
      break;
    case RenderFormat::wav:
      sink = std::make_unique<WavSink>(output.path(), target, options.sample_rate);
      break;
  }

  Renderer renderer(run, timeline, hooks, *sink, std::move(scaler), options.sample_rate,
                    result.frames);
  std::vector<MachineObserver*> observers{&renderer};
  if (MachineObserver* synth = renderer.sound_source()) observers.push_back(synth);
  ObserverFanOut fan_out(std::move(observers));
  run_headless(block, run, &fan_out);
  renderer.finish();
  if (gif) result.gif_images = gif->images();
  sink.reset();  // closed before it is renamed
  if (!is_folder_format(options.format)) result.bytes = size_of(output.path());
  output.commit();
  return result;
}

}  // namespace marquee
