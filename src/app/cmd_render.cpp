/*
 * Adds the render subcommand, which writes one show to a video, GIF, PNG frames or WAV, or several
 * shows as a batch into a folder. The callback silences FFmpeg's log, then either hands everything
 * to render_as_batch or builds the RenderOptions, loads the show and calls render_show with hooks
 * for progress and cancelling. Both ways hold an InterruptGuard while rendering and poll
 * interrupting_signal. After a cancelled render they report it, restore the signal handling and
 * raise the signal again, so the caller sees a process ended by that signal.
 */
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>

#include "app/commands.hpp"
#include "app/interrupt_guard.hpp"
#include "app/progress.hpp"
#include "app/render_batch.hpp"
#include "formats/output_path.hpp"
#include "video/render.hpp"
#include "video/video_file.hpp"

namespace marquee {
namespace {

// FFmpeg's own log lines are not for the user: its failures come back as marquee's messages,
// with FFmpeg's reason.
extern "C" void drop_ffmpeg_message(void*, int, const char*, va_list) {}

// ", 2.41 Mbit/s," for a video: what a site's upload limits ask about.
std::string bit_rate_summary(const RenderOptions& options, const RenderResult& result) {
  // GIF, PNG and WAV get an empty string, and so does a video without bytes or duration, which
  // also keeps the division below from dividing by zero.
  const bool video = options.format == RenderFormat::mp4 || options.format == RenderFormat::webm;
  if (!video || result.bytes == 0 || result.duration == 0) return "";
  const double seconds = static_cast<double>(result.duration) / static_cast<double>(second_cu);
  char text[64];
  // Bytes to megabits per second: 9,037,500 bytes over 30 s are 72,300,000 bits, or 2.41 Mbit/s.
  // The commas at both ends fit the text between the frame size and "written to" in the final
  // message.
  std::snprintf(text, sizeof text, ", %.2f Mbit/s,",
                static_cast<double>(result.bytes) * 8 / seconds / 1e6);
  return text;
}

// Any other name falls through to fast; the --speed check admits only the three.
VideoSpeed video_speed(const std::string& name) {
  return name == "slow"     ? VideoSpeed::slow
         : name == "medium" ? VideoSpeed::medium
                            : VideoSpeed::fast;
}

// The shows of the batch, the options of every render, and the batch's outcome as exit status.
template <typename Arguments>
void render_as_batch(const Arguments& args) {
  // A template because the Arguments struct is local to add_render_command and cannot be named
  // here. The shows keep the order of the command line: the first is in run.show.path, the others
  // in more_shows.
  RenderBatch batch;
  batch.shows.push_back(args.run.show.path);
  batch.shows.insert(batch.shows.end(), args.more_shows.begin(), args.more_shows.end());
  std::error_code error;
  // A trailing slash is enough even if the folder does not exist yet; without one, the name must
  // be an existing folder. So "-o out/" passes, while "-o out" passes only if out is already
  // there.
  if (!args.output.ends_with('/') && !std::filesystem::is_directory(args.output, error)) {
    const std::string& folder = args.output;
    throw OptionError("-o " + folder + ": several shows go into a folder, one file each: end it " +
                      "with / (-o " + folder + "/) and name the format with --format");
  }
  // The overrides, the run options and the render options are shared by all shows of the batch.
  batch.overrides = args.run.show.overrides;
  batch.run = args.run.headless();
  batch.folder = args.output;
  batch.render.format = choose_render_format(args.output, args.format);
  batch.render.scale = args.scale;
  batch.render.square_pixels = args.square_pixels;
  batch.render.speed = video_speed(args.speed);
  batch.render.native = args.native;
  batch.render.replace = args.force;
  batch.render.captions = args.captions;
  // Without --fps the rate keeps the default of RenderOptions.
  if (!args.fps.empty()) batch.render.rate = parse_frame_rate(args.fps, "--fps");
  batch.render.quality = args.quality;
  batch.render.lossless = args.lossless;
  batch.jobs = args.jobs;
  // Has to exist before the batch starts, since the lambda below polls the signal number while the
  // renders run.
  InterruptGuard guard;
  const BatchOutcome outcome = run_render_batch(batch, [] { return interrupting_signal != 0; });
  // Tested before the failures, so an interrupted batch ends by its signal even if some shows had
  // failed.
  if (outcome.cancelled) {
    tell("render", "interrupted; the shows not written are rendered by the same command again");
    // The earlier handling must be back before raise(), or the signal would reach the guard's
    // handler again instead of ending the process.
    guard.restore();
    std::raise(interrupting_signal);
    throw CLI::RuntimeError(130);  // where the signal is ignored
  }
  // One failed show is enough for exit status 1.
  if (outcome.failed > 0) throw CLI::RuntimeError(1);
}

}  // namespace

void add_render_command(CLI::App& app) {
  // Some defaults mark an option that was not given, with values the checks refuse: scale 0 and
  // quality -1. An empty fps does the same.
  struct Arguments {
    RunArguments run;
    std::string output;
    std::string format;
    int scale = 0;
    bool square_pixels = false;
    std::string speed = "fast";
    bool native = false;
    bool force = false;
    std::string fps;
    int quality = -1;
    bool lossless = false;
    bool captions = false;
    std::vector<std::string> more_shows;
    int jobs = 1;
  };
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand("render", render_command_summary);
  args->run.add_to(*command);
  args->run.add_recording_window_to(*command);
  command->add_option("more", args->more_shows,
                      "Further shows: a batch, one output each in the folder -o names");
  command->add_option("-j,--jobs", args->jobs, "A batch: renders at a time (default 1)")
      ->check(whole_number(1, 64));
  command
      ->add_option("-o,--output", args->output,
                   "Output file (.mp4 .webm .gif .wav; - for standard output with --format) "
                   "or folder for PNG frames")
      ->required();
  command->add_option("--format", args->format, "mp4, webm, gif, png or wav (default: from -o)")
      ->type_name("{mp4,webm,gif,png,wav}");
  // This pointer and the next are kept so that --native can exclude both options: it sets the
  // frame size itself.
  CLI::Option* scale =
      command
          ->add_option("--scale", args->scale,
                       "Shown at 320x240 times N. MP4, WebM, PNG: frames of 320x200 times N "
                       "with 5:6 pixels (default 4: 1280x800, shown at 1280x960; an even N "
                       "keeps colour edges sharp); GIF: 320x240 times N (default 1, since "
                       "image viewers hold every image of a GIF whole: 30 s at 640x480 takes "
                       "them some 3 GB, and ImageMagick refuses it)")
          ->check(whole_number(1, RenderOptions::max_scale));
  CLI::Option* square_pixels =
      command->add_flag("--square-pixels", args->square_pixels,
                        "MP4, WebM, PNG: frames of 320x240 times N with square pixels (default "
                        "3: 960x720), for sites that re-encode and ignore the pixel aspect; "
                        "colour edges bleed in a 4:2:0 video");
  command
      ->add_flag("--native", args->native,
                 "GIF at 320x200, PNG frames at the display's size; browsers ignore a GIF's "
                 "pixel aspect and show a native GIF squashed, at 16:10 instead of 4:3")
      ->excludes(scale)
      ->excludes(square_pixels);
  command
      ->add_option("--speed", args->speed,
                   "MP4 and WebM: fast (default: x264 veryfast, libvpx speed 6; MP4 3x to 4x real "
                   "time on two free cores), medium (x264 medium, libvpx 5: MP4 some 20% smaller "
                   "for 1.7 to 2 times the CPU) or slow (x264 slow, libvpx 4)")
      ->check(CLI::IsMember({"fast", "medium", "slow"}));
  command->add_option("--fps", args->fps,
                      "Output frames per second, e.g. 60, 50, 30, 25, 29.97 or 30000/1001: each "
                      "frame shows the display at its time (default: the display's own 70.086)");
  // One range serves both codecs, so it is the wider one, that of VP9; the check does not know the
  // output format.
  CLI::Option* quality =
      command
          ->add_option("--quality", args->quality,
                       "MP4 and WebM: constant quality, lower is better and larger: H.264 CRF "
                       "0..51 (default " +
                           std::to_string(default_video_quality(mp4_codecs)) + ", " +
                           std::to_string(default_video_quality(mp4_codecs, VideoSpeed::medium)) +
                           " at --speed medium or slow), VP9 CRF 0..63 (default " +
                           std::to_string(default_video_quality(webm_codecs)) + ")")
          ->check(whole_number(0, 63));
  // Exact frames leave no quality to choose, so giving both options is a parse error.
  command
      ->add_flag("--lossless", args->lossless,
                 "MP4 and WebM: the frames exact in RGB (H.264 RGB or VP9 RGB), for editing; "
                 "mpv, VLC and other FFmpeg-based players read them, browsers do not")
      ->excludes(quality);
  add_force_flag(*command, args->force);
  command->add_flag("--captions", args->captions,
                    "MP4, WebM: a subtitle track of the scrolling text (as marquee captions)");
  command->callback([args] {
    // The callback is global to the process, so setting it once here covers the batch as well.
    av_log_set_callback(&drop_ffmpeg_message);
    // The first show counts only if it was given: two names with "-o out/" make 1 + 1 = 2.
    if (is_render_batch((args->run.show.path.empty() ? 0 : 1) + args->more_shows.size(),
                        args->output, args->format)) {
      render_as_batch(*args);
      return;
    }
    // Only the value can be tested here, so an explicit -j 1 is accepted for a single show.
    if (args->jobs != 1) throw OptionError("--jobs applies to a batch of shows (-o DIR/)");
    RenderOptions options;
    options.output = args->output;
    options.format = choose_render_format(options.output, args->format);
    options.scale = args->scale;
    options.square_pixels = args->square_pixels;
    options.speed = video_speed(args->speed);
    options.native = args->native;
    options.replace = args->force;
    if (!args->fps.empty()) options.rate = parse_frame_rate(args->fps, "--fps");
    options.quality = args->quality;
    options.lossless = args->lossless;
    options.captions = args->captions;
    // Loaded before the InterruptGuard exists, so Ctrl+C during a slow load still acts as it did
    // before.
    const ShowBlock block = args->run.show.load();
    const HeadlessOptions run = args->run.headless();

    // The real length is not known yet; never_cu holds its place until the first progress call
    // sets the total.
    ProgressLine progress("render", never_cu);
    // Frames of the output as virtual seconds of the recording.
    const FrameTimeline output_time(0, options.rate.num != 0 ? options.rate : display_frame_rate);
    RenderHooks hooks;
    // Turns frame counts into time: at --fps 25, 50 frames done out of 750 show as 2 s of 30 s.
    // The total goes in first, so that the update is measured against it. Capturing by reference
    // works because the locals outlive render_show.
    hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
      progress.set_total(output_time.time_of(total));
      progress.update(output_time.time_of(done));
    };
    hooks.cancelled = [] { return interrupting_signal != 0; };
    InterruptGuard guard;
    RenderResult result;
    try {
      result = render_show(block, run, options, hooks);
    } catch (const RenderCancelled&) {
      // The progress line is wiped first so that the message starts on a clean line. The throw at
      // the end is reached only where the raised signal does not end the process.
      progress.clear();
      tell("render", "interrupted; " + output_name(args->output) + " was not written");
      guard.restore();
      std::raise(interrupting_signal);
      throw;
    } catch (...) {
      // Wipes the progress line before the error is reported further up.
      progress.clear();
      throw;
    }
    progress.clear();
    const double seconds = static_cast<double>(result.duration) / static_cast<double>(second_cu);
    std::string what = std::to_string(result.frames) + " frames (" + format_seconds(seconds) +
                       " at " + frame_rate_text(result.rate) + " fps)";
    if (result.width > 0) {
      what += " at " + std::to_string(result.width) + "x" + std::to_string(result.height);
      // Shown at 4:3, as players scale it.
      if (result.aspect_x != result.aspect_y) {
        // The height is multiplied before it is divided, as integer division would otherwise make
        // 6/5 into 1. At 1280x800 with 5:6 pixels, 800 * 6 / 5 = 960, shown at 1280x960.
        what += " (shown at " + std::to_string(result.width) + "x" +
                std::to_string(result.height * result.aspect_y / result.aspect_x) + ")";
      }
      what += bit_rate_summary(options, result);
    } else if (options.format == RenderFormat::png) {
      // The PNG frames have no common size to print here, as width is 0.
      what += " at the display's size";
    } else {
      // Replaces the text instead of adding to it, because a count of frames says nothing about a
      // sound file.
      what = format_seconds(seconds) + " of sound";
    }
    tell("render", what + " written to " + written_output(args->output) + " (" +
                       how_it_ended(result.ended) + ")");
  });
}

}  // namespace marquee
