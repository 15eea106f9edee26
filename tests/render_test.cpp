// Renders as players see them: the streams of the videos read back with libavformat, the GIF
// decoded with giflib and composed frame by frame against the display of the same run, the
// sound of the videos against the WAV, byte-identical repeats, and what an interrupted or
// refused render leaves behind.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "support/command.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "formats/nearest_scaler.hpp"
#include "formats/png_file.hpp"
#include "kit/display_image.hpp"
#include "kit/speaker_synth.hpp"
#include "showfiles/builtin_show.hpp"
#include "support/golden.hpp"
#include "video/frame_timeline.hpp"
#include "video/gif_file.hpp"
#include "video/render.hpp"
#include "video/video_file.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;

// Per process: other builds of the project may run the same tests at the same time.
fs::path temp(const std::string& name) {
  // One process gets the same path for the same name every time, so a test that leaves its output
  // behind hands it to the next one that uses that name.
  return fs::temp_directory_path() /
         ("marquee-render-test-" + std::to_string(getpid()) + "-" + name);
}

// Reads the whole file without newline translation. A file that cannot be opened gives an empty
// string, not an error, so a comparison of two outputs has to check as well that they hold
// something.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture with a colour-cycled area that fades in and leaves row by row, and a tune that starts
// after a rest, so that frames differ and the sound has an onset to find.
ShowBlock small_show() {
  // Starts from the reference block and changes its palette, pixels, effects and song in place
  // through the views the block hands out.
  ShowBlock block = make_reference_block();
  auto palette = block.picture_palette();
  for (std::size_t i = 0; i < 256; ++i) {
    // Palette components run from 0 to 63, hence the remainders by 64. The factors 7 and 3 and the
    // falling blue give neighbouring entries clearly different colours, so a wrong index shows up
    // as a wrong colour.
    palette[3 * i] = static_cast<std::uint8_t>(i * 7 % 64);
    palette[3 * i + 1] = static_cast<std::uint8_t>(i * 3 % 64);
    palette[3 * i + 2] = static_cast<std::uint8_t>(63 - i % 64);
  }
  auto pixels = block.picture_pixels();
  for (std::size_t y = 0; y < 200; ++y) {
    for (std::size_t x = 0; x < 320; ++x) {
      // The right half uses entries 16 to 50 only (x / 10 is 16..31, y / 10 is 0..19), so it stays
      // clear of the cycled entries of the left half, and the two halves change independently.
      pixels[y * 320 + x] = static_cast<std::uint8_t>(
          x < 160 ? 64 + (x + y) / 8 % 16 : (x / 10 + y / 10) % 64);  // 64..79 cycle
    }
  }
  block.entrance_effect() = 9;  // fade in: every colour changes
  block.exit_effect() = 6;      // rows from the middle
  auto song = block.song();
  const std::uint8_t notes[] = {0, 0x00, 24, 0,   // a rest
                                4, 0xA0, 96, 0};  // then A4
  song[20] = 2;
  std::ranges::copy(notes, song.begin() + song_header_bytes);
  block.music_on() = 1;
  return block;
}

// Turns seconds into clock units by way of whole thousandths: 1.25 becomes 1250 of them. Anything
// finer than a thousandth is dropped. The limit counts from the start of the run, not from the
// start of a recording window.
HeadlessOptions limited(double seconds) {
  HeadlessOptions run;
  run.run_limit = static_cast<Clock>(seconds * 1000) * (second_cu / 1000);
  return run;
}

// Renders in this process, without the command line. Replacing is on, so an output left by an
// earlier run does not make the render refuse.
RenderResult render(const ShowBlock& block, const HeadlessOptions& run, RenderFormat format,
                    const fs::path& out, int scale = 1, bool native = false,
                    bool square_pixels = false) {
  RenderOptions options;
  options.format = format;
  options.output = out;
  options.scale = scale;
  options.native = native;
  options.square_pixels = square_pixels;
  options.replace = true;
  return render_show(block, run, options);
}

// ---- videos -------------------------------------------------------------------------------------

struct Probe {
  // The starting values are ones the checks reject: if probe() gives up early, the test fails on
  // codec, size and sound as well, and never passes on an unfilled field.
  AVCodecID video_codec = AV_CODEC_ID_NONE, audio_codec = AV_CODEC_ID_NONE;
  int width = 0, height = 0;
  AVRational aspect{0, 1};  // display aspect
  AVRational sample_aspect{0, 1};
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
  AVChromaLocation chroma_siting = AVCHROMA_LOC_UNSPECIFIED;
  // The average rate over the stream, unlike the field below it; the two can differ when
  // timestamps are rounded.
  AVRational frame_rate{0, 1};
  AVRational real_frame_rate{0, 1};  // what ffprobe calls r_frame_rate
  std::int64_t video_packets = 0;
  double video_end = 0;  // seconds: end of the last frame
  int sample_rate = 0, channels = 0;
  double sound_seconds = 0;
  // Stays -1 when no sample is loud enough, which cannot be mistaken for a sound at time 0.
  double onset = -1;  // seconds to the first loud sample
};

// Loud means above a tenth of full scale, so that the faint noise a lossy codec adds before the
// first note does not count. WAV and video sound go through the same threshold, which makes their
// onsets comparable: sample 4800 at 48,000 Hz is 0.1 s.
double onset_of(const std::vector<float>& samples, int rate) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > 0.1f) return static_cast<double>(i) / rate;
  }
  return -1;
}

// Takes the format facts from the container and the stream parameters, counts the video packets
// without decoding them, and decodes the sound completely to measure its length and onset.
// Problems are recorded as test failures and the partly filled result is returned, so callers need
// no error path.
Probe probe(const fs::path& path) {
  Probe p;
  AVFormatContext* format = nullptr;
  // A failed open leaves no context behind, so this return has nothing to close; the one for a
  // missing stream does.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return p;
  }
  // Reads ahead into the streams to fill in what the header may not say, among it the two frame
  // rates used below.
  avformat_find_stream_info(format, nullptr);
  // -1 marks a kind of stream not found. With two streams of one kind the later would win, which
  // the check for exactly two streams, one of each kind, rules out.
  int video = -1, audio = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* par = format->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) audio = static_cast<int>(i);
  }
  EXPECT_EQ(format->nb_streams, 2u);
  if (video < 0 || audio < 0) {
    ADD_FAILURE() << "a stream is missing";
    avformat_close_input(&format);
    return p;
  }
  AVStream* vs = format->streams[video];
  AVStream* as = format->streams[audio];
  p.video_codec = vs->codecpar->codec_id;
  p.audio_codec = as->codecpar->codec_id;
  p.width = vs->codecpar->width;
  p.height = vs->codecpar->height;
  const AVRational sar = av_guess_sample_aspect_ratio(format, vs, nullptr);
  p.sample_aspect = sar;
  p.range = vs->codecpar->color_range;
  p.matrix = vs->codecpar->color_space;
  p.primaries = vs->codecpar->color_primaries;
  p.transfer = vs->codecpar->color_trc;
  p.chroma_siting = vs->codecpar->chroma_location;
  // Display aspect is width times pixel width to height times pixel height: 640 x 5 to 400 x 6 is
  // 3200:2400, reduced to 4:3. An aspect the file does not state (numerator 0) counts as square
  // pixels. The products are 64-bit so that they cannot overflow before the reduction.
  av_reduce(&p.aspect.num, &p.aspect.den, std::int64_t{p.width} * (sar.num ? sar.num : 1),
            std::int64_t{p.height} * (sar.num ? sar.den : 1), 1 << 20);
  p.frame_rate = vs->avg_frame_rate;
  p.real_frame_rate = vs->r_frame_rate;
  p.sample_rate = as->codecpar->sample_rate;
  p.channels = as->codecpar->ch_layout.nb_channels;

  const AVCodec* decoder = avcodec_find_decoder(p.audio_codec);
  AVCodecContext* sound = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(sound, as->codecpar);
  avcodec_open2(sound, decoder, nullptr);
  std::vector<float> samples;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  // Empties the decoder of every frame it has ready. It runs after each packet sent, because a
  // decoder with output waiting may refuse further input.
  const auto take = [&] {
    while (avcodec_receive_frame(sound, frame) == 0) {
      for (int i = 0; i < frame->nb_samples; ++i) {
        // Reads the first data plane only. That is the whole sound when there is one channel,
        // where packed and planar layouts are the same. 16-bit samples are scaled to -1..1 to
        // match the float ones.
        samples.push_back(frame->format == AV_SAMPLE_FMT_S16 || frame->format == AV_SAMPLE_FMT_S16P
                              ? reinterpret_cast<const std::int16_t*>(frame->data[0])[i] / 32768.0f
                              : reinterpret_cast<const float*>(frame->data[0])[i]);
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      ++p.video_packets;
      // Takes the largest end, not that of the last packet: packets come in decoding order, and
      // with reordered frames the last one read need not be the last one shown.
      p.video_end = std::max(
          p.video_end, static_cast<double>(packet->pts + packet->duration) * av_q2d(vs->time_base));
    } else if (packet->stream_index == audio) {
      avcodec_send_packet(sound, packet);
      take();
    }
    av_packet_unref(packet);
  }
  // A null packet tells the decoder that the input has ended, so that it gives out the frames it
  // still holds. Without it the sound would measure too short.
  avcodec_send_packet(sound, nullptr);
  take();
  p.sound_seconds = static_cast<double>(samples.size()) / p.sample_rate;
  p.onset = onset_of(samples, p.sample_rate);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&sound);
  avformat_close_input(&format);
  return p;
}

// Returns the samples as floats in -1..1 and sets the rate through the second parameter. Room is
// made for one value a frame and as many are read, so the file has to be mono.
std::vector<float> read_wav(const fs::path& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_read_float(file, samples.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  return samples;
}

TEST(RenderVideo, StreamsFrameRateDurationAspectColoursAndSoundInStep) {
  const ShowBlock block = small_show();
  const HeadlessOptions run = testing::key_at_seconds(1.0);  // the exit effect and the end
  const fs::path wav = temp("sound.wav");
  // The WAV is rendered first as the reference: its onset is not blurred or delayed by an encoder,
  // and each video's sound is held against it.
  render(block, run, RenderFormat::wav, wav);
  int rate = 0;
  const std::vector<float> wav_samples = read_wav(wav, rate);
  const double wav_onset = onset_of(wav_samples, rate);
  // Also catches a silent WAV, whose onset is -1. Without the rest, a sound that wrongly started
  // at 0 could not be told from a right one.
  ASSERT_GT(wav_onset, 0.05);  // after the rest
  fs::remove(wav);

  // The frame at 2x: 640 x 400 with 5:6 pixels, or 640 x 480 square. WebM keeps the shown size
  // in whole pixels (533 x 400), so its aspect is 4:3 to within half a pixel.
  struct {
    RenderFormat format;
    const char* name;
    bool square_pixels;
    int height;
    AVRational sample_aspect;
  } const cases[] = {
      {RenderFormat::mp4, "video.mp4", false, 400, {5, 6}},
      {RenderFormat::webm, "video.webm", false, 400, {533, 640}},
      {RenderFormat::mp4, "square.mp4", true, 480, {1, 1}},
      {RenderFormat::webm, "square.webm", true, 480, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = temp(c.name);
    const RenderResult result = render(block, run, c.format, out, 2, false, c.square_pixels);
    EXPECT_EQ(result.ended.why, RunEnded::Why::terminated);
    EXPECT_EQ(result.width, 640);
    EXPECT_EQ(result.height, c.height);
    const Probe p = probe(out);
    const bool mp4 = c.format == RenderFormat::mp4;
    EXPECT_EQ(p.video_codec, mp4 ? AV_CODEC_ID_H264 : AV_CODEC_ID_VP9);
    EXPECT_EQ(p.audio_codec, mp4 ? AV_CODEC_ID_AAC : AV_CODEC_ID_OPUS);
    EXPECT_EQ(p.width, 640);
    EXPECT_EQ(p.height, c.height);
    // Compares the ratios as values, so it does not matter whether the file stores them reduced.
    EXPECT_EQ(av_cmp_q(p.sample_aspect, c.sample_aspect), 0)
        << p.sample_aspect.num << ":" << p.sample_aspect.den;
    // The tolerance is half a pixel of width over the height. For WebM at 400 lines that is
    // 0.00125, and 533:400 is 1.3325, which is 0.0008 off 4:3.
    EXPECT_NEAR(av_q2d(p.aspect), 4.0 / 3, 0.5 / c.height) << p.aspect.num << ":" << p.aspect.den;
    // What the colours are, so that no player guesses: BT.709 full range, chroma sited at the
    // centre of its 2 x 2 block.
    EXPECT_EQ(p.range, AVCOL_RANGE_JPEG);
    EXPECT_EQ(p.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(p.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(p.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(p.chroma_siting, AVCHROMA_LOC_CENTER);
    // Each frame is in a packet of its own, so counting packets counts frames without decoding the
    // picture.
    EXPECT_EQ(p.video_packets, static_cast<std::int64_t>(result.frames));
    const double seconds = static_cast<double>(result.duration) / static_cast<double>(second_cu);
    if (mp4) {  // WebM counts in milliseconds
      // The display's rate in lowest terms: 25,175,000 / 359,200 divided through by 200 is
      // 125875/1796, about 70.086 frames a second. MP4 can hold it exactly, so the numbers
      // themselves are compared.
      EXPECT_EQ(p.frame_rate.num, 125875);
      EXPECT_EQ(p.frame_rate.den, 1796);
      EXPECT_NEAR(p.video_end, seconds, 1e-9);
    } else {
      EXPECT_NEAR(av_q2d(p.frame_rate), 25'175'000.0 / 359'200.0, 0.01);
      EXPECT_NEAR(p.video_end, seconds, 0.016);  // the last frame's time and length rounded
    }
    EXPECT_EQ(p.sample_rate, 48'000);
    EXPECT_EQ(p.channels, 1);
    EXPECT_NEAR(p.sound_seconds, seconds, 0.025);  // within one encoder frame
    EXPECT_NEAR(p.onset, wav_onset, 0.002);
    fs::remove(out);
  }
}

TEST(RenderVideo, AMissingEncoderIsNamed) {
  const fs::path out = temp("missing.mp4");
  const VideoCodecs codecs{"mp4", "no-such-encoder", "H.264", "aac", "AAC"};
  try {
    // The second argument is the name for messages, the first the file to write. The error has to
    // carry the second, which is the one the user typed.
    VideoFileWriter writer(out, "wanted.mp4", codecs, {});
    ADD_FAILURE() << "no error";
  } catch (const VideoFileError& e) {
    EXPECT_NE(std::string(e.what()).find("wanted.mp4: this FFmpeg has no no-such-encoder encoder"),
              std::string::npos)
        << e.what();
  }
  fs::remove(out);
}

// ---- GIF ----------------------------------------------------------------------------------------

// What a viewer shows after each image of a GIF, and when the image starts.
struct GifPlayback {
  int width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> frames;  // RGB
  std::vector<std::uint64_t> start_cs;
  std::uint64_t total_cs = 0;
  // One delay for each image in the file, including images that only lengthen the one before. It
  // can therefore be longer than frames and start_cs, which grow together and share an index.
  std::vector<int> delays;
  std::uint8_t aspect_byte = 0;
};

// Plays the GIF as a viewer does: each image is painted over the same canvas, and a copy of the
// canvas is kept as what is on screen from then on. Times are sums of the delays before an image.
GifPlayback play_gif(const fs::path& path) {
  GifPlayback playback;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) {
    ADD_FAILURE() << "cannot decode " << path;
    return playback;
  }
  playback.width = gif->SWidth;
  playback.height = gif->SHeight;
  playback.aspect_byte = gif->AspectByte;
  std::vector<std::uint8_t> canvas(static_cast<std::size_t>(gif->SWidth) * gif->SHeight * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    GraphicsControlBlock control{};
    // An image without a control extension leaves this block untouched, and a zero here would make
    // colour 0 transparent. So the value for no transparency is set before the lookup.
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif, i, &control);
    // Allows only the disposal modes that leave the image standing. The canvas is never cleared or
    // restored between images, so any other mode would make this playback wrong.
    EXPECT_LE(control.DisposalMode, DISPOSE_DO_NOT);
    // A colour table of the image's own takes precedence over the one shared by the whole file.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      for (int x = 0; x < d.Width; ++x) {
        const int value = image.RasterBits[y * d.Width + x];
        // A transparent pixel keeps what earlier images painted there, which is how an image can
        // carry only what changed.
        if (value == control.TransparentColor) continue;
        EXPECT_LT(value, map->ColorCount);
        const GifColorType colour = map->Colors[value];
        std::uint8_t* p =
            &canvas[3 * (static_cast<std::size_t>(d.Top + y) * gif->SWidth + d.Left + x)];
        p[0] = colour.Red;
        p[1] = colour.Green;
        p[2] = colour.Blue;
      }
    }
    // A one-pixel transparent image only lengthens the one before.
    const bool continuation =
        d.Width == 1 && d.Height == 1 && image.RasterBits[0] == control.TransparentColor && i > 0;
    // A GIF delay has 16 bits and ends at 655.35 s, so a longer still stretch needs further
    // images. They add no frame here, but their delay still counts in total_cs below. The first
    // image is never taken for one, as it has nothing to lengthen.
    if (!continuation) {
      playback.frames.push_back(canvas);
      playback.start_cs.push_back(playback.total_cs);
    }
    playback.delays.push_back(control.DelayTime);
    playback.total_cs += static_cast<std::uint64_t>(control.DelayTime);
  }
  DGifCloseFile(gif, &error);
  return playback;
}

// The display at every retrace of a run, as the monitor shows it.
class DisplayRecorder : public MachineObserver {
 public:
  // Asks the machine for the retrace calls that fill frames.
  bool wants_retrace_starts() const override { return true; }
  void on_retrace_start(std::uint64_t, const Machine& pc) override {
    // Appends one picture a call, so the index in frames is the number of the retrace, provided
    // that the recorder watches the run from its start. The tests below index it that way.
    frames.emplace_back();
    render_display(pc.display(), frames.back());
  }
  std::vector<RgbImage> frames;
};

// The display frame as it appears in a width x height frame: each pixel the display pixel under
// its centre.
bool shows(const std::vector<std::uint8_t>& rgb, int width, int height, const RgbImage& display) {
  // Stops at the first pixel that differs. The rgb data must hold width x height x 3 bytes, as the
  // canvases of play_gif() do. The source pixel comes from the same scaler the renders use; that
  // the scaler itself is even has a test of its own.
  for (int y = 0; y < height; ++y) {
    const int sy = NearestScaler::source_of(y, display.height, height);
    for (int x = 0; x < width; ++x) {
      const int sx = NearestScaler::source_of(x, display.width, width);
      const std::uint8_t* a = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
      const std::uint8_t* b = &display.rgb[3 * (static_cast<std::size_t>(sy) * display.width + sx)];
      if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) return false;
    }
  }
  return true;
}

// Renders the GIF, runs the same show again with a recorder, and then walks through the retraces
// to match each image with the display at its time.
TEST(RenderGif, FramesAreTheDisplayOfTheirRetracesAndTheDelaysAddUp) {
  const ShowBlock block = small_show();
  struct {
    const char* name;
    HeadlessOptions run;
    int scale;
    bool native;
    int width, height;
  } const cases[] = {
      {"native, limit", limited(1.2), 1, true, 320, 200},
      {"4:3, exit effect", testing::key_at_seconds(1.0), 1, false, 320, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = temp("frames.gif");
    const RenderResult result = render(block, c.run, RenderFormat::gif, out, c.scale, c.native);
    // A second run of the same block and options gives the pictures to compare with. This works
    // only because a run is repeatable down to the pixel at each retrace.
    DisplayRecorder recorder;
    run_headless(block, c.run, &recorder);
    ASSERT_GE(recorder.frames.size(), result.frames);
    // The recorder may see retraces after the last one rendered; they are cut off so that both
    // sides cover the same stretch.
    recorder.frames.resize(result.frames);

    const GifPlayback gif = play_gif(out);
    EXPECT_EQ(gif.width, c.width);
    EXPECT_EQ(gif.height, c.height);
    // GIF stores the pixel aspect as (byte + 15) / 64: 38 gives 53/64 = 0.828, the nearest it can
    // come to 5:6 = 0.833. Zero means that no aspect is given, as for the square pixels of the 4:3
    // case.
    EXPECT_EQ(gif.aspect_byte, c.native ? 38 : 0);
    EXPECT_EQ(gif.total_cs, centiseconds_at_retrace(result.frames));
    // Browsers slow down images with a delay below 2 hundredths, so a shorter one would make the
    // GIF play at the wrong speed.
    for (int delay : gif.delays) EXPECT_GE(delay, 2);
    const std::string bytes = file_bytes(out);
    // The extension that repeats the animation: a block of 3 bytes, the id 1 and a loop count of 0
    // for endless. The length of 16 takes in the literal's closing zero byte, which matches the
    // terminator of the block. The explicit length is needed because the text holds zeros.
    EXPECT_NE(bytes.find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 16)), std::string::npos);

    // Image j shows retrace a_j, the one whose start is nearest its start time; the retraces
    // up to the next image show the same, unless they come within 2 hundredths of an image
    // start or of the end (too soon to be shown).
    ASSERT_FALSE(gif.frames.empty());
    // j is the image on screen and a the retrace whose picture it has to be.
    std::size_t j = 0;
    std::uint64_t a = 0;
    for (std::uint64_t k = 0; k < result.frames; ++k) {
      const std::uint64_t now = centiseconds_at_retrace(k);
      // Retraces are about 1.43 hundredths apart, so no two share a start time and an image can
      // match one retrace only.
      if (j + 1 < gif.frames.size() && gif.start_cs[j + 1] == now) {
        ++j;
        a = k;
      }
      if (k == a) {
        EXPECT_EQ(gif.start_cs[j], now);
        EXPECT_TRUE(shows(gif.frames[j], gif.width, gif.height, recorder.frames[k]))
            << "image " << j << " is not retrace " << k;
      } else if (!shows(gif.frames[j], gif.width, gif.height, recorder.frames[k])) {
        // An image must last 2 hundredths, so a change that comes 1 hundredth after an image start
        // has to wait, and one that comes 1 hundredth before the end has no room left.
        const bool too_soon =
            now - gif.start_cs[j] < 2 || centiseconds_at_retrace(result.frames) - now < 2;
        EXPECT_TRUE(too_soon) << "retrace " << k << " changed the display but no image shows it";
      }
    }
    // If an image started at a time that is no retrace's, the walk would stop at the one before it
    // and j would end short.
    EXPECT_EQ(j + 1, gif.frames.size());
    // The result counts the images in the file, so it is held against the delays and not against
    // the distinct frames.
    EXPECT_EQ(result.gif_images, gif.delays.size());
    fs::remove(out);
  }
}

// One flat colour over 8 x 4 pixels. Red rises and blue falls with the index, so no two entries
// look alike and a change of index is always a change of colour.
IndexedImage still_frame(std::uint8_t colour) {
  IndexedImage image;
  image.width = 8;
  image.height = 4;
  image.pixels.assign(32, colour);
  for (std::size_t i = 0; i < 256; ++i) {
    image.palette[3 * i] = static_cast<std::uint8_t>(i);
    image.palette[3 * i + 2] = static_cast<std::uint8_t>(255 - i);
  }
  return image;
}

// A number of retraces whose last one begins in the last hundredth of a second.
std::uint64_t last_hundredth_retraces() {
  // Successive retraces start 1 or 2 hundredths apart once rounded, since the true distance is
  // about 1.43. The search goes on to the first one from 100 on that follows its predecessor by
  // just 1, and so leaves the last retrace too little time to be shown.
  std::uint64_t n = 100;
  while (centiseconds_at_retrace(n) - centiseconds_at_retrace(n - 1) != 1) ++n;
  return n;
}

TEST(RenderGif, TimingOfChangesEveryRetraceAndOfLongStillStretches) {
  struct {
    const char* name;
    std::uint64_t retraces;
    std::uint64_t change_every;  // retraces between changes; 0: none after the first frame
  } const cases[] = {
      {"a change at every retrace", 300, 1},
      {"still for 700 s (longer than one GIF delay)", 49'100, 0},
      {"a change in the last hundredth", last_hundredth_retraces(), last_hundredth_retraces() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = temp("timing.gif");
    GifOptions options;
    options.width = 8;
    options.height = 4;
    options.global_palette = still_frame(0).palette;
    // The end is given up front: the length of the GIF is the time at which retrace number
    // `retraces` would start, not the start of the last frame added.
    options.end_frame = c.retraces;
    IndexedImage frame = still_frame(0);
    std::uint8_t colour = 0;
    {
      // The inner block ends the writer's life before the file is played back. finish() is called
      // explicitly, before the destructor runs.
      GifAnimationWriter writer(out, out, options);
      for (std::uint64_t k = 0; k < c.retraces; ++k) {
        // Changes a single pixel. The colour wraps from 255 to 0 in the run of 300 retraces, but
        // it still differs from the one before at each step. In the third case the interval is one
        // less than the number of retraces, so the only change falls on the last.
        if (c.change_every && k > 0 && k % c.change_every == 0) frame.pixels[5] = ++colour;
        writer.add_frame(k, frame);
      }
      writer.finish();
    }
    const GifPlayback gif = play_gif(out);
    EXPECT_EQ(gif.total_cs, centiseconds_at_retrace(c.retraces));
    for (int delay : gif.delays) EXPECT_GE(delay, 2);
    if (c.change_every == 1) {
      // As often as browsers show frames: every 2 or 3 hundredths.
      EXPECT_GE(gif.frames.size(), centiseconds_at_retrace(c.retraces) / 3);
    } else if (c.change_every == 0) {
      // 49,100 retraces take about 700.6 s, more than one delay can hold, so the file has more
      // than one image. Playback counts them as a single frame.
      EXPECT_EQ(gif.frames.size(), 1u);
    } else {
      EXPECT_EQ(gif.frames.size(), 1u);  // the last change comes too late to be shown
    }
    fs::remove(out);
  }
}

TEST(RenderGif, ScalerKeepsEverySourcePixelAsAnEvenBlock) {
  const std::pair<int, int> cases[] = {{320, 960}, {200, 720}, {720, 960}, {400, 720}, {200, 240}};
  for (const auto& [from, to] : cases) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    // Counts how many output pixels each source pixel fills.
    std::vector<int> run(static_cast<std::size_t>(from), 0);
    int last = -1;
    for (int i = 0; i < to; ++i) {
      const int s = NearestScaler::source_of(i, from, to);
      ASSERT_GE(s, last);
      ASSERT_LE(s, last + 1);  // no source pixel is skipped when scaling up
      ++run[static_cast<std::size_t>(s)];
      last = s;
    }
    EXPECT_EQ(last, from - 1);
    // Blocks may differ by one pixel where the scale is not whole: 200 to 720 is 3.6 times, so
    // lines are 3 or 4 high, while 320 to 960 gives 3 throughout.
    const auto [shortest, longest] = std::ranges::minmax(run);
    EXPECT_LE(longest - shortest, 1);
  }
}

// ---- files ------------------------------------------------------------------------------------

// The width and height of a pixel from a PNG's pHYs chunk, which counts pixels per unit: as
// many across as a pixel is high.
std::pair<unsigned, unsigned> png_pixel_aspect(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  const std::size_t at = bytes.find("pHYs");
  // The two numbers fill the 8 bytes after the 4 letters of the chunk's name. A missing or cut-off
  // chunk gives 0:0, which no real aspect equals.
  if (at == std::string::npos || at + 12 > bytes.size()) return {0, 0};
  // Reads four bytes, highest first. Each goes through unsigned char, as a plain char above 127
  // could turn negative and set all the bits above it.
  const auto big_endian = [&](std::size_t from) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[from + i]);
    return value;
  };
  // The order is swapped on purpose: for pixels of 5:6 the chunk holds 6 across and 5 down, and
  // this returns {5, 6}.
  return {big_endian(at + 8), big_endian(at + 4)};
}

TEST(RenderFiles, GifPngAndWavAreTheSameBytesEveryTime) {
  const ShowBlock block = small_show();
  const HeadlessOptions run = limited(0.5);
  for (RenderFormat format : {RenderFormat::gif, RenderFormat::png, RenderFormat::wav}) {
    SCOPED_TRACE(render_format_name(format));
    std::string outputs[2];
    RenderResult result;
    // Both renders go to the same path, so the name of the output cannot be a reason for a
    // difference. It is removed after each, so the second starts afresh.
    for (std::string& output : outputs) {
      const fs::path out = temp(std::string("same.") + render_format_name(format));
      result = render(block, run, format, out);
      if (format == RenderFormat::png) {
        std::size_t files = 0;
        // Joins the frames in order into one string, so a single comparison covers them all. A
        // missing frame would add nothing here, which is why the folder is also counted.
        for (std::uint64_t k = 0; k < result.frames; ++k) {
          char name[32];
          std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(k));
          output += file_bytes(out / name);
          ++files;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
                  static_cast<std::ptrdiff_t>(files));
        const RgbImage first = read_png(out / "frame-000000.png");
        EXPECT_EQ(first.width, 320);
        EXPECT_EQ(first.height, 200);  // the video's frame, 5:6 pixels
        EXPECT_EQ(png_pixel_aspect(out / "frame-000000.png"), (std::pair{5u, 6u}));
      } else {
        output = file_bytes(out);
      }
      fs::remove_all(out);
    }
    // Two unreadable outputs would be equal too, both empty.
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

using CommandResult = testing::CommandResult;
using testing::run_marquee;

TEST(RenderFiles, RefusalsNameTheFaultAndLeaveTheTargetAlone) {
  const fs::path existing = temp("existing.gif");
  std::ofstream(existing) << "keep me";
  const fs::path folder = temp("folder");
  fs::create_directories(folder);
  // A file that is no frame: the folder has to be refused for it even with --force, or the option
  // could wipe out a folder of other things.
  std::ofstream(folder / "notes.txt") << "keep me too";
  struct {
    std::string arguments, message;
  } const cases[] = {
      {"render --max-seconds 0.1 -o " + temp("x.avi").string(), "cannot tell the format"},
      {"render --max-seconds 0.1 --format flv -o " + temp("x").string(), "unknown format 'flv'"},
      {"render --max-seconds 0.1 -o /no/such/folder/x.gif",
       "cannot write /no/such/folder/x.gif: No such file or directory"},
      {"render --max-seconds 0.1 -o " + existing.string(), "exists already (--force replaces it)"},
      {"render --max-seconds 0.1 --native -o " + temp("x.mp4").string(), "--native applies to GIF"},
      {"render --max-seconds 0 -o " + temp("x.gif").string(), "leaves nothing to run"},
      {"render --max-seconds 0.1 --force -o " + folder.string() + "/",
       "holds files other than frames; not replacing it"},
  };
  for (const auto& c : cases) {
    const CommandResult r = run_marquee(c.arguments);
    EXPECT_NE(r.exit_code, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  EXPECT_EQ(file_bytes(existing), "keep me");
  EXPECT_EQ(file_bytes(folder / "notes.txt"), "keep me too");
  fs::remove_all(folder);
  // The refusal must come before anything is created, whether the target or the .partial file that
  // is written on the way to it.
  EXPECT_FALSE(fs::exists(temp("x.gif")));
  EXPECT_FALSE(fs::exists(temp("x.gif.partial")));

  // The counterpart of the refusal above: the same target goes through with --force, and its old
  // contents are gone.
  const CommandResult forced =
      run_marquee("render --max-seconds 0.1 --force -o " + existing.string());
  EXPECT_EQ(forced.exit_code, 0) << forced.output;
  EXPECT_TRUE(file_bytes(existing).starts_with("GIF89a"));
  fs::remove(existing);
}

// Starts the real program in a child process, waits until it is well into writing, kills it, and
// looks at what is on disk. Ten minutes of show leave ample time to strike before it finishes.
TEST(RenderFiles, AKilledRenderLeavesNoFileAtTheTarget) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    const fs::path out = temp("killed.mp4");
    // The render writes here, and the target's own name is not there until it is done. So a reader
    // never finds half a video under that name.
    fs::path partial = out;
    partial += ".partial";
    fs::remove(out);
    fs::remove(partial);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string target = out.string();
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);
      execl(MARQUEE_BINARY, MARQUEE_BINARY, "render", "--max-seconds", "600", "-o", target.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if the program could not be started. _exit skips the exit handlers and stream
      // buffers copied from the test process, which would otherwise run a second time in the
      // child.
      _exit(127);
    }
    // Wait until frames are being written, then stop it.
    const auto written = [&] {
      // Until the child has created the file the size query fails; that counts as 0 so that the
      // wait goes on.
      std::error_code error;
      const std::uintmax_t size = fs::file_size(partial, error);
      return error ? 0 : size;
    };
    // Gives up after 2000 waits of 10 ms, about 20 s, so that a render that never starts fails the
    // test and does not hang it.
    for (int i = 0; i < 2000 && written() < 10'000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(written(), 10'000u) << "the render did not get going";
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    // The process must die of the signal itself. A render that caught it, cleaned up and then
    // exited with a code would hide the interruption from the shell or script that called it.
    EXPECT_TRUE(WIFSIGNALED(status));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number);
    }
    EXPECT_FALSE(fs::exists(out));
    // Only a render that is killed outright cannot clean up after itself.
    if (signal_number != SIGKILL) {
      EXPECT_FALSE(fs::exists(partial));
    }
    fs::remove(partial);
  }
}

// The video is written on a thread of its own: a failure there (here the file-size limit of the
// shell, with the signal it sends ignored, as a full disk) ends the render with its one-line
// message, and leaves nothing behind.
TEST(RenderVideo, AWriteFailureWhileEncodingIsReportedAndLeavesNoFile) {
  for (const char* extension : {".mp4", ".webm"}) {
    SCOPED_TRACE(extension);
    const fs::path out = temp(std::string("full") + extension);
    fs::path partial = out;
    partial += ".partial";
    // An ignored signal stays ignored in the programs a shell starts. So going past the limit does
    // not kill the render but makes its write fail with an error, which is the path under test.
    const CommandResult r = testing::run_command("trap '' XFSZ; ulimit -f 256; " MARQUEE_BINARY
                                                 " render --max-seconds 5 --force -o " +
                                                 out.string() + " 2>&1");
    EXPECT_EQ(r.exit_code, 1) << r.output;
    // The whole output is compared, not searched: a second message, say from both the encoding
    // thread and the main one, would fail here.
    EXPECT_EQ(r.output,
              "marquee render: cannot write " + out.string() + ": write error: File too large\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(partial));
  }
}

// ---- output rate, quality and the recording window ---------------------------------------------

// A BT.709 colour in 8-bit RGB, full or limited range.
std::array<std::uint8_t, 3> bt709_to_rgb(int y, int cb, int cr, bool full_range) {
  // Limited range spreads 16..235 over 0..255 for luma and widens chroma by 255/224; full range is
  // used as it is. In full range, y 54, cb 99, cr 255 gives 254, 0, 0, which is red.
  const double luma = full_range ? y : (y - 16) * 255.0 / 219;
  const double chroma = full_range ? 1 : 255.0 / 224;
  const auto channel = [](double v) {
    // Rounded values can fall just outside a byte, and without the clamp a -1 would wrap to 255.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0l, 255l));
  };
  return {channel(luma + chroma * 1.5748 * (cr - 128)),
          channel(luma - chroma * (0.187324 * (cb - 128) + 0.468124 * (cr - 128))),
          channel(luma + chroma * 1.8556 * (cb - 128))};
}

// Every frame of a video decoded to RGB: the lossless renders hold planar G, B, R or packed RGB;
// 4:2:0 frames are shown as browsers' software path (libyuv) and ffmpeg's converter show them,
// each chroma sample over its 2 x 2 block.
std::vector<RgbImage> decode_rgb_frames(const fs::path& path) {
  // Returns the frames in the order they are shown, which is how the decoder gives them out, so
  // index j is output frame j. A file that cannot be opened gives an empty list and a recorded
  // failure.
  std::vector<RgbImage> frames;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return frames;
  }
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodecParameters* par = format->streams[stream]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(context, par);
  avcodec_open2(context, decoder, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      RgbImage& image = frames.emplace_back();
      image.width = frame->width;
      image.height = frame->height;
      image.rgb.resize(static_cast<std::size_t>(frame->width) * frame->height * 3);
      const bool planar = frame->format == AV_PIX_FMT_GBRP;
      const bool yuv = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
      // Any other pixel format would be misread as packed RGB below, so it is recorded as a
      // failure.
      EXPECT_TRUE(planar || yuv || frame->format == AV_PIX_FMT_RGB24) << frame->format;
      for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
          std::uint8_t* out = &image.rgb[3 * (static_cast<std::size_t>(y) * frame->width + x)];
          // Rows are linesize bytes apart, which can be more than the width because decoders pad
          // them.
          const auto at = [&](int plane, int offset) {
            return frame
                ->data[plane][static_cast<std::ptrdiff_t>(y) * frame->linesize[plane] + offset];
          };
          if (yuv) {
            const auto chroma = [&](int plane) {
              return frame
                  ->data[plane]
                        [static_cast<std::ptrdiff_t>(y / 2) * frame->linesize[plane] + x / 2];
            };
            // Full range can be marked in two ways, in the frame's range or by the older pixel
            // format that implies it. Either one counts.
            const auto rgb = bt709_to_rgb(
                at(0, x), chroma(1), chroma(2),
                frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P);
            std::memcpy(out, rgb.data(), 3);
          } else if (planar) {
            // This format stores its planes in the order green, blue, red, so red is in plane 2.
            out[0] = at(2, x);
            out[1] = at(0, x);
            out[2] = at(1, x);
          } else {
            for (int c = 0; c < 3; ++c) out[c] = at(0, 3 * x + c);
          }
        }
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      avcodec_send_packet(context, packet);
      take();
    }
    av_packet_unref(packet);
  }
  // Brings out the frames the decoder still holds back; without this the last ones would be
  // missing and the counts would not match.
  avcodec_send_packet(context, nullptr);
  take();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return frames;
}

// Gives one key=value line for each entry. The entries go into the command line as they are, so a
// caller can add options after them, as the rate test does with -count_frames.
std::string ffprobe(const fs::path& path, const std::string& entries) {
  return testing::run_command("ffprobe -v error -select_streams v:0 -show_entries " + entries +
                              " -of default=noprint_wrappers=1 " + path.string())
      .output;
}

// Reads the number after the first "key=" and stops at the first character that does not belong to
// it. A missing key gives -1, which no count or duration here equals.
double value_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 1);
}

TEST(RenderRate, FpsGivesThatRateInFfprobeTheRightLengthAndTheSoundInStep) {
  const ShowBlock block = small_show();
  const HeadlessOptions run = limited(1.25);
  const fs::path wav = temp("rate.wav");
  render(block, run, RenderFormat::wav, wav);
  int rate = 0;
  const std::vector<float> samples = read_wav(wav, rate);
  const double wav_onset = onset_of(samples, rate);
  fs::remove(wav);
  struct {
    RenderFormat format;
    const char* name;
    FrameRate fps;
    const char* r_frame_rate;
    // 75 comes out exactly; 1.25 x 29.97 = 37.46 goes up to 38, and 31.25 up to 32.
    std::uint64_t frames;  // ceil(1.25 s x fps)
  } const cases[] = {
      {RenderFormat::mp4, "60.mp4", {60, 1}, "60/1", 75},
      {RenderFormat::mp4, "ntsc.mp4", {30000, 1001}, "30000/1001", 38},
      {RenderFormat::webm, "25.webm", {25, 1}, "25/1", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = temp(c.name);
    RenderOptions options;
    options.format = c.format;
    options.output = out;
    options.scale = 1;
    options.replace = true;
    options.rate = c.fps;
    const RenderResult result = render_show(block, run, options);
    EXPECT_EQ(result.frames, c.frames);
    // The length follows from the whole frames, not from the run: 38 frames at 30000/1001 last
    // 1.268 s, and the sound is expected to be as long as that.
    const double seconds = static_cast<double>(c.frames) / c.fps.per_second();
    const std::string probed = ffprobe(out, "stream=r_frame_rate,nb_read_frames -count_frames");
    EXPECT_NE(probed.find(std::string("r_frame_rate=") + c.r_frame_rate), std::string::npos)
        << probed;
    EXPECT_EQ(value_after(probed, "nb_read_frames"), static_cast<double>(c.frames)) << probed;
    const std::string format_duration = testing::run_command(
                                            "ffprobe -v error -show_entries format=duration -of "
                                            "default=noprint_wrappers=1 " +
                                            out.string())
                                            .output;
    EXPECT_NEAR(value_after(format_duration, "duration"), seconds, 0.025) << format_duration;
    const Probe p = probe(out);
    // WebM counts in milliseconds and starts after the Opus encoder's delay.
    EXPECT_NEAR(p.video_end, seconds, c.format == RenderFormat::mp4 ? 1e-6 : 0.016);
    EXPECT_NEAR(p.sound_seconds, seconds, 0.025);
    EXPECT_NEAR(p.onset, wav_onset, 0.002);  // the sound is the same, in step
    fs::remove(out);
  }
}

TEST(RenderRate, EachOutputFrameShowsTheLatestRetraceBegunByItsTime) {
  const ShowBlock block = small_show();
  const HeadlessOptions run = testing::key_at_seconds(0.6);  // fades in and out: every frame new
  DisplayRecorder recorder;
  run_headless(block, run, &recorder);
  const std::uint64_t retraces = recorder.frames.size();
  for (const FrameRate fps : {FrameRate{30, 1}, FrameRate{120, 1}, FrameRate{24000, 1001}}) {
    SCOPED_TRACE(fps.num);
    const fs::path out = temp("rate-frames");
    RenderOptions options;
    options.format = RenderFormat::png;
    options.output = out;
    // Native size keeps the PNGs at the display's own size, so they can be compared byte for byte
    // with the recorded frames, without the scaler in between.
    options.native = true;
    options.replace = true;
    options.rate = fps;
    const RenderResult result = render_show(block, run, options);
    // The last retrace is shown for its whole length, then the show has ended.
    const FrameTimeline timeline(0, fps);
    EXPECT_EQ(result.frames, timeline.frames_before(retrace_start_cu(retraces)));
    for (std::uint64_t j = 0; j < result.frames; ++j) {
      // A retrace lasts about 14.27 ms. At 30 fps output frame 1 is at 33.3 ms and shows retrace
      // 2; at 120 fps frames 0 and 1, at 0 and 8.3 ms, both show retrace 0. So frames are skipped
      // or repeated, never blended.
      const std::uint64_t k = frame_index(timeline.time_of(j));
      // Guards the index into the recorded frames, so a wrong time ends the test here and not with
      // a read past the end.
      ASSERT_LT(k, retraces);
      const RgbImage frame = read_png(out / frame_file_name(j));
      ASSERT_TRUE(frame.rgb == recorder.frames[k].rgb) << "frame " << j << " is not retrace " << k;
    }
    fs::remove_all(out);
  }
}

TEST(RenderWindow, LosslessFromTwentySecondsIsExactlyTheFramesFromThere) {
  const fs::path frames = temp("window-frames");
  fs::remove_all(frames);
  const CommandResult listed =
      run_marquee("frames --from 20 --to 20.25 --every 1 --scale 4 -o " + frames.string());
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const CommandResult at = run_marquee("frames --at 20 --scale 4 -o " + frames.string() + "-at");
  ASSERT_EQ(at.exit_code, 0) << at.output;
  // 20 s is 1401.7 frame lengths, so the picture on screen at that moment is frame 1401, begun
  // shortly before it.
  const std::uint64_t first = frame_index(20 * second_cu);
  // The frames command names its files by the frame's number in the whole run. Asking for one
  // moment and asking for a stretch must give the same file under the same name.
  EXPECT_EQ(file_bytes(frames.string() + "-at/" + frame_file_name(first)),
            file_bytes(frames / frame_file_name(first)));
  for (const char* name : {"lossless.mp4", "lossless.webm"}) {
    SCOPED_TRACE(name);
    const fs::path out = temp(name);
    const CommandResult r =
        run_marquee("render --from 20 --to 20.25 --lossless --force -o " + out.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::vector<RgbImage> decoded = decode_rgb_frames(out);
    ASSERT_EQ(decoded.size(), 18u);  // 0.25 s: 17.5 frames, the last one begun before 20.25 s
    for (std::size_t j = 0; j < decoded.size(); ++j) {
      // The video counts from 0 at --from, the files from the start of the run. Its frame j lies j
      // frame lengths after 20 s and so shows frame 1401 + j.
      const RgbImage expected = read_png(frames / frame_file_name(first + j));
      EXPECT_EQ(decoded[j].width, 1280);
      EXPECT_TRUE(decoded[j].rgb == expected.rgb) << "frame " << j;
    }
    fs::remove(out);
  }
  fs::remove_all(frames);
  fs::remove_all(frames.string() + "-at");
}

// ---- colour as a person sees it ----------------------------------------------------------------

double rgb_psnr(const RgbImage& a, const RgbImage& b) {
  // Pictures of different sizes, or empty ones, score 0, the worst result, so they fail any
  // threshold.
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
  double squares = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - static_cast<double>(b.rgb[i]);
    squares += d * d;
  }
  // Identical pictures would divide by zero below; infinity passes any threshold and loses every
  // search for the worst frame.
  if (squares == 0) return std::numeric_limits<double>::infinity();
  // The mean is taken over all three channels together. If every value were off by 1 the result
  // would be 48.1 dB; off by 2, it would be 42.1 dB.
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.rgb.size()) / squares);
}

// The built-in show with a palette of saturated colours only (red, green, blue, yellow, cyan,
// magenta, white, each entry one of them), so that its text, its cycling and its fades are
// saturated colours on a picture of them, drawn as `pattern`.
enum class Saturated { checkerboard, bars, dither };

ShowBlock saturated_show(Saturated pattern) {
  ShowBlock block = make_builtin_show();
  static constexpr std::uint8_t hues[7][3] = {{63, 0, 0},  {0, 63, 0},  {0, 0, 63},  {63, 63, 0},
                                              {0, 63, 63}, {63, 0, 63}, {63, 63, 63}};
  auto palette = block.picture_palette();
  // Entry i gets colour i % 7, so entries 1 to 7 cover all seven. The whole table is filled, not
  // just the entries the picture uses, because text and cycling take their colours from it too.
  for (std::size_t i = 0; i < 256; ++i) std::memcpy(&palette[3 * i], hues[i % 7], 3);
  auto pixels = block.picture_pixels();
  // A 4 x 4 ordered dither between two colours, as pictures of the time blend them.
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      int colour = 0;
      switch (pattern) {
        case Saturated::checkerboard:  // one-pixel cells of red and blue
          // 7 % 7 is 0 and 9 % 7 is 2, which are red and blue in the list above.
          colour = (x + y) % 2 ? 7 : 9;
          break;
        case Saturated::bars:  // bars one to four pixels wide, through every colour
          colour = 1 + (x / (1 + y / 50)) % 7;
          break;
        case Saturated::dither: {  // from each colour to the next across the picture
          const int band = x / 46;
          // The 16 thresholds are passed one after the other across a band 46 pixels wide: at its
          // left edge the level is 0 and no pixel takes the next colour, at its right edge it is
          // 15 and 15 of 16 do. The picture holds bands 0 to 6, and the last blends back to the
          // first colour.
          colour = 1 + (band + (bayer[y % 4][x % 4] < (x % 46) * 16 / 46 ? 1 : 0)) % 7;
          break;
        }
      }
      pixels[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>(colour);
    }
  }
  return block;
}

struct QualityCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores; it also
  // goes into the names of the temporary files.
  const char* name;
  bool builtin;
  // Read only when builtin is false.
  Saturated pattern;
  double from = 5;  // seconds: the text scrolls over the picture; at 0, the DOS text screen
};

// GoogleTest finds this by its name and uses it to print the parameter. Without it, messages would
// show the bytes of the struct.
void PrintTo(const QualityCase& c, std::ostream* out) {
  *out << c.name;
}

class RenderQuality : public ::testing::TestWithParam<QualityCase> {};

// What a person sees is RGB: at the default size every frame of a lossy video, decoded to RGB,
// is within 45 dB PSNR of the PNG frames of the same run, also where saturated text crosses
// saturated one-pixel detail, and on the DOS text screen before the show (720 x 400 in the same
// frame). Half a second of each.
TEST_P(RenderQuality, EveryFrameInRgbIsWithin45DecibelsOfThePngFrames) {
  const QualityCase& c = GetParam();
  const ShowBlock block = c.builtin ? make_builtin_show() : saturated_show(c.pattern);
  // The limit counts from the start of the show, so it has to include the part before the
  // recording for half a second to be left.
  HeadlessOptions run = limited(c.from + 0.5);
  run.record_from = static_cast<Clock>(c.from * 10) * (second_cu / 10);
  const fs::path frames = temp(std::string("quality-") + c.name);
  fs::remove_all(frames);
  RenderOptions options;
  options.replace = true;
  options.format = RenderFormat::png;
  options.output = frames;
  const RenderResult reference = render_show(block, run, options);
  std::vector<RgbImage> expected;
  for (std::uint64_t k = 0; k < reference.frames; ++k) {
    // A render numbers its PNGs from 0 at the start of the window, unlike the frames command,
    // which keeps the numbers of the run.
    expected.push_back(read_png(frames / frame_file_name(k)));
  }
  fs::remove_all(frames);
  for (const auto& [format, extension] :
       {std::pair{RenderFormat::mp4, ".mp4"}, std::pair{RenderFormat::webm, ".webm"}}) {
    SCOPED_TRACE(extension);
    const fs::path out = temp(std::string("quality-") + c.name + extension);
    // Only format and output change from the PNG render. Size, window and rate stay the same, so
    // the frames pair up by index.
    options.format = format;
    options.output = out;
    const RenderResult result = render_show(block, run, options);
    EXPECT_EQ(result.width, reference.width);
    EXPECT_EQ(result.height, reference.height);
    const std::vector<RgbImage> decoded = decode_rgb_frames(out);
    fs::remove(out);
    ASSERT_EQ(decoded.size(), expected.size());
    // The worst frame decides, since an average could hide a single bad one among good ones.
    double worst = std::numeric_limits<double>::infinity();
    std::size_t worst_frame = 0;
    for (std::size_t j = 0; j < decoded.size(); ++j) {
      const double psnr = rgb_psnr(decoded[j], expected[j]);
      if (psnr < worst) {
        worst = psnr;
        worst_frame = j;
      }
    }
    // 45 dB allows a mean squared error of about 2.06 on the scale of 0 to 255, or roughly 1.4
    // steps a channel.
    EXPECT_GE(worst, 45.0) << "frame " << worst_frame;
    std::printf("%s %s: worst frame %.2f dB RGB\n", c.name, extension, worst);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shows, RenderQuality,
    ::testing::Values(QualityCase{"builtin", true, {}}, QualityCase{"dos_screen", true, {}, 0},
                      QualityCase{"checkerboard", false, Saturated::checkerboard},
                      QualityCase{"bars", false, Saturated::bars},
                      QualityCase{"dither", false, Saturated::dither}),
    [](const ::testing::TestParamInfo<QualityCase>& show) { return std::string(show.param.name); });

TEST(RenderWindow, FromAndToGiveThatStretchInEveryOutput) {
  // 20.1 .. 22.6 s: neither end on a retrace.
  const std::string window = " --from 20.1 --to 22.6 ";
  const double seconds = 2.5, frame_seconds = 359'200.0 / 25'175'000.0;
  // Works in whole tenths, so that 20.1 s is exactly 201 of them and does not pick up a rounding
  // error from floating point.
  const auto tenths = [](Clock n) { return n * (second_cu / 10); };
  const fs::path mp4 = temp("window.mp4"), gif = temp("window.gif"), wav = temp("window.wav"),
                 whole = temp("whole.wav"), trace = temp("window.trace");
  for (const fs::path& out : {mp4, gif, wav}) {
    const CommandResult r = run_marquee("render" + window + "--force -o " + out.string());
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  const Probe p = probe(mp4);
  // A video holds whole frames: 2.5 s is 175.2 of them, so 176 are written and last 2.511 s. One
  // frame length covers the difference.
  EXPECT_NEAR(p.video_end, seconds, frame_seconds);
  EXPECT_NEAR(p.sound_seconds, seconds, 0.025);  // within one AAC frame
  EXPECT_NEAR(static_cast<double>(play_gif(gif).total_cs) / 100, seconds, frame_seconds);

  // The sound from 20.1 s is the sound of the whole run from that sample on.
  ASSERT_EQ(run_marquee("wav --max-seconds 22.6 -o " + whole.string()).exit_code, 0);
  int rate = 0;
  const std::vector<float> part = read_wav(wav, rate), all = read_wav(whole, rate);
  // The number of samples the full run has before 20.1 s, which is where the part must begin.
  const std::size_t skipped = SpeakerSynth::samples_before(tenths(201), rate);
  // A render's sound lasts as long as its frames: up to a frame past --to.
  EXPECT_NEAR(static_cast<double>(part.size()) / rate, seconds, frame_seconds);
  // Makes sure that the comparison of two seconds below stays inside the longer recording.
  ASSERT_GE(all.size(), skipped + rate * 2);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(rate) * 2; ++i) {
    // Counts the samples that are not exactly equal. One figure says more than a failure for each
    // of tens of thousands of samples, and shows whether a few or all of them are off.
    differing += part[i] != all[i + skipped];
  }
  EXPECT_EQ(differing, 0u);
  const CommandResult wav_command =
      run_marquee("wav" + window + "--force -o " + wav.string());  // the command, not the render
  EXPECT_EQ(wav_command.exit_code, 0) << wav_command.output;
  // The wav command has no frames to fill, so it cuts at --to itself and gives exactly 2.5 s of
  // samples.
  EXPECT_EQ(read_wav(wav, rate).size(), static_cast<std::size_t>(2.5 * rate));

  // The trace keeps the run's own times and holds only the window's events.
  ASSERT_EQ(run_marquee("trace" + window + "-o " + trace.string()).exit_code, 0);
  std::ifstream lines(trace);
  // The first line read goes to first and each later one to last, so last stays empty if the trace
  // has fewer than two lines.
  std::string line, first, last;
  while (std::getline(lines, line)) (first.empty() ? first : last) = line;
  const auto time_of = [](const std::string& l) {
    // Takes the digits after the "t": key; the conversion stops at the first character that is no
    // digit.
    return std::stoull(l.substr(l.find("\"t\":") + 4));
  };
  ASSERT_FALSE(last.empty());
  EXPECT_GE(time_of(first), tenths(201));
  // The first and last events must fall into the first and last tenth of a second of the window.
  // So a trace that starts late or stops early fails too, not only one that runs over.
  EXPECT_LT(time_of(first), tenths(202));
  EXPECT_LT(time_of(last), tenths(226));
  EXPECT_GT(time_of(last), tenths(225));
  for (const fs::path& out : {mp4, gif, wav, whole, trace}) fs::remove(out);
}

TEST(RenderFiles, FramesAtAScaleAreTheRendersPngFrames) {
  struct {
    const char* options;
    int height;
  } const cases[] = {{"--scale 2", 400}, {"--scale 2 --square-pixels", 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const fs::path rendered = temp("scaled-render"), written = temp("scaled-frames");
    fs::remove_all(written);
    // No format is named: the slash at the end of the target is what asks for a folder of PNG
    // frames.
    ASSERT_EQ(run_marquee(std::string("render --max-seconds 0.3 --force ") + c.options + " -o " +
                          rendered.string() + "/")
                  .exit_code,
              0);
    ASSERT_EQ(run_marquee(std::string("frames --max-seconds 0.3 --every 1 ") + c.options + " -o " +
                          written.string())
                  .exit_code,
              0);
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(rendered)) {
      // Both commands start at the beginning of the run here, so their file numbers agree and the
      // names can be paired directly.
      EXPECT_EQ(file_bytes(entry.path()), file_bytes(written / entry.path().filename()))
          << entry.path().filename();
      ++files;
    }
    // 0.3 s is 21.03 frame lengths, and the frame begun in the last bit counts as well. The number
    // also keeps the loop from passing on an empty folder.
    EXPECT_EQ(files, 22u);
    const RgbImage first = read_png(written / frame_file_name(0));
    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, c.height);
    fs::remove_all(rendered);
    fs::remove_all(written);
  }
}

TEST(RenderGif, AThirtySecondGifAtTheDefaultSizeOpensInImageMagick) {
  const fs::path out = temp("thirty.gif");
  const CommandResult r = run_marquee("render --max-seconds 30 --force -o " + out.string());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("at 320x240"), std::string::npos) << r.output;
  // %T reads every image (the delay of each), which is what runs out of memory on large GIFs.
  const CommandResult identify =
      testing::run_command("identify -format '%T\\n' " + out.string() + " 2>&1 | tail -1");
  // The pipe reports the exit code of tail, not of identify, so the checks on the text below are
  // what show whether the GIF was read.
  EXPECT_EQ(identify.exit_code, 0);
  EXPECT_EQ(identify.output.find("memory"), std::string::npos) << identify.output;
  EXPECT_FALSE(identify.output.empty());
  fs::remove(out);
}

// x264 writes its settings into the stream: the threads follow the cores the process may run
// on (taskset), up to 3, and --speed picks the preset's analysis.
// The first `count` cores this process may run on, as taskset lists them.
std::string cores_for_taskset(int count) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Asks for the cores of this process, which can be fewer than the machine has, for instance in a
  // container. taskset could not use the others, so the list is picked from the allowed ones and
  // not simply counted up from 0.
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    list += (list.empty() ? "" : ",") + std::to_string(cpu);
    --count;
  }
  return list;
}

TEST(RenderVideo, EncoderThreadsFollowTheCoresTheProcessMayUseAndSpeedThePreset) {
  const int cores = usable_cores();
  struct {
    int taskset;  // cores to run on; 0: all, and this machine must have 4
    const char* speed;
    std::vector<std::string> settings;
  } const cases[] = {
      {1, "", {"threads=1 ", "subme=2 "}},  // veryfast: the default
      {2, "--speed medium", {"threads=2 ", "subme=7 "}},
      {0, "--speed slow", {"threads=3 ", "subme=8 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.taskset) + " " + c.speed);
    // A machine with too few cores passes over the case without failing. The case on all cores
    // needs 4, since only then is the limit of 3 threads put to the test.
    if (cores < std::max(c.taskset, c.taskset == 0 ? 4 : 1)) continue;
    const fs::path out = temp("threads.mp4");
    const std::string prefix = c.taskset ? "taskset -c " + cores_for_taskset(c.taskset) + " " : "";
    const CommandResult r =
        testing::run_command(prefix + MARQUEE_BINARY + " render --max-seconds 0.1 --force " +
                             c.speed + " -o " + out.string() + " 2>&1");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string bytes = file_bytes(out);
    for (const std::string& setting : c.settings) {
      EXPECT_NE(bytes.find(setting), std::string::npos) << setting;
    }
    fs::remove(out);
  }
}

TEST(RenderFiles, SummaryGivesTheRateAndTheBitRate) {
  const fs::path out = temp("summary.mp4");
  const CommandResult r =
      run_marquee("render --max-seconds 0.5 --fps 30 --quality 30 --force -o " + out.string());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("15 frames (0.500 s at 30 fps) at 1280x800 (shown at 1280x960), "),
            std::string::npos)
      << r.output;
  // The rate is that of the whole file, sound and container included, over the 0.5 s it lasts:
  // 62,500 bytes would give 1.00 Mbit/s.
  const double megabits = static_cast<double>(fs::file_size(out)) * 8 / 0.5 / 1e6;
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.2f Mbit/s", megabits);
  EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
  fs::remove(out);
}

TEST(RenderFiles, RateQualityAndWindowRefusals) {
  const std::string gif = temp("refused.gif").string(), mp4 = temp("refused.mp4").string();
  struct {
    std::string arguments, message;
  } const cases[] = {
      {"render --fps 0 -o " + mp4, "--fps: '0' is outside 1..1000"},
      {"render --fps 24/0 -o " + mp4, "--fps: '24/0' is not a frame rate"},
      {"render --fps fast -o " + mp4, "--fps: 'fast' is not a frame rate"},
      {"render --fps 30 -o " + temp("x.wav").string(), "--fps applies to video, GIF and PNG"},
      {"render --quality 20 -o " + gif, "--quality applies to MP4 and WebM output only"},
      {"render --lossless -o " + gif, "--lossless applies to MP4 and WebM output only"},
      {"render --quality 52 -o " + mp4, "--quality: 52 is outside 0..51 for H.264"},
      {"render --quality 10 --lossless -o " + mp4, "excludes"},
      {"render --square-pixels -o " + gif, "--square-pixels applies to MP4, WebM and PNG"},
      {"render --square-pixels --native -o " + temp("none").string() + "/", "excludes"},
      {"render --speed slow -o " + gif, "--speed applies to MP4 and WebM output only"},
      {"render --speed quick -o " + mp4, "--speed: quick not in {fast,medium,slow}"},
      {"frames --square-pixels --at 1 -o " + temp("none").string(), "requires --scale"},
      {"render --from 30 --to 20 -o " + gif,
       "--from 30 is not before the end of the run (--to 20;"},
      {"render --from 70 -o " + gif, "--from 70 is not before the end of the run (60 s"},
      {"trace --to 5 --max-seconds 5 -o -", "excludes"},
      {"frames --from 5 --at 3 -o " + temp("none").string(), "--at 3 is before --from 5"},
      {"wav --from 5 --key-at 0.1 -o " + temp("x.wav").string(), "the run ends before --from"},
  };
  // Searches for a part of the message, as the output may hold more around it. Exit code and text
  // are both checked, so a refusal for another reason does not pass.
  for (const auto& c : cases) {
    const CommandResult r = run_marquee(c.arguments);
    EXPECT_NE(r.exit_code, 0) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
  // None of the refusals may have created its target on the way to the error.
  EXPECT_FALSE(fs::exists(gif));
  EXPECT_FALSE(fs::exists(mp4));
}

// ---- a browser ---------------------------------------------------------------------------------

// Chromium shows both videos at 4:3 (their 1280 x 800 frames of 5:6 pixels at 1280 x 960), and
// the frame it shows at a time is that PNG frame to within 45 dB in RGB; the GIF (at 640 x 480,
// square) plays its length.
TEST(RenderInBrowser, ChromiumPlaysAndSeeksTheVideosAndShowsTheGif) {
  const fs::path folder = temp("browser");
  fs::remove_all(folder);
  fs::create_directories(folder);
  const ShowBlock block = small_show();
  const HeadlessOptions run = limited(1.0);
  RenderResult result;
  for (const auto& [format, name, scale] :
       {std::tuple{RenderFormat::mp4, "show.mp4", 4},
        std::tuple{RenderFormat::webm, "show.webm", 4}, std::tuple{RenderFormat::png, "frames", 4},
        std::tuple{RenderFormat::gif, "show.gif", 2}}) {
    // After the loop this holds the result of the last render, the GIF. Its duration and frame
    // count serve for the videos as well, since all four renders are of the same run.
    result = render(block, run, format, folder / name, scale);
  }
  // A frame in the fade-in, three quarters into its time: WebM puts the video 7 ms late, after
  // the sound's encoder delay.
  const std::uint64_t grabbed = 40;
  fs::copy_file(folder / "frames" / frame_file_name(grabbed), folder / "frame.png");
  const fs::path script =
      fs::path(MARQUEE_GOLDEN_DIR).parent_path() / "browser" / "check_in_chromium.py";
  char expected[300];
  std::snprintf(expected, sizeof expected,
                " --width 1280 --height 960 --gif-width 640 --gif-height 480 --seconds %.6f"
                " --gif-seconds %.2f --frame %.6f,1280,800",
                static_cast<double>(result.duration) / static_cast<double>(second_cu),
                static_cast<double>(centiseconds_at_retrace(result.frames)) / 100,
                (static_cast<double>(grabbed) + 0.75) / display_frame_rate.per_second());
  const std::string command =
      "python3 " + script.string() + " --media " + folder.string() + expected + " 2>&1";
  const CommandResult result_of_page = testing::run_command(command);
  // Removed before the results are looked at, because a skip returns from the test at once and
  // would leave the folder behind.
  fs::remove_all(folder);
  // The script's exit code 77 means that the check could not be run here, which is a skip and not
  // a failure.
  if (result_of_page.exit_code == 77) GTEST_SKIP() << result_of_page.output;
  EXPECT_EQ(result_of_page.exit_code, 0) << result_of_page.output;
  std::printf("%s", result_of_page.output.c_str());
}

}  // namespace
}  // namespace marquee
