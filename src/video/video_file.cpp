#include "video/video_file.hpp"

#include <sched.h>

#include "formats/nearest_scaler.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace marquee {
namespace {

constexpr double key_frame_seconds = 2;  // for seeking

bool is_h264(const VideoCodecs& codecs) {
  return std::string_view(codecs.video_encoder).starts_with("libx264");
}

std::string av_error(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// BT.709 full range: Y 0..255, Cb and Cr 0..255 around 128. Chroma kept with 6 fractional bits
// so that averaging four pixels rounds once; pure blue and pure red, half a step past 255, are
// held at it.
struct YuvTable {
  std::array<std::uint8_t, 256> y;
  std::array<int, 256> cb64, cr64;
  void build(const RgbPalette& palette) {
    const auto chroma64 = [](double difference, double scale) {
      return std::clamp(static_cast<int>(std::lround(64 * (128 + 255 * difference / scale))), 0,
                        64 * 255);
    };
    for (std::size_t i = 0; i < 256; ++i) {
      const double r = palette[3 * i] / 255.0, g = palette[3 * i + 1] / 255.0,
                   b = palette[3 * i + 2] / 255.0;
      const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      y[i] = static_cast<std::uint8_t>(std::lround(255 * luma));
      cb64[i] = chroma64(b - luma, 1.8556);
      cr64[i] = chroma64(r - luma, 1.5748);
    }
  }
};

}  // namespace

int encoder_threads(int allowed, int most) {
  return std::clamp(allowed, 1, std::max(1, most));
}

int usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return std::max(1, CPU_COUNT(&cores));
}

int default_video_quality(const VideoCodecs& codecs, VideoSpeed speed) {
  // x264's veryfast loses more on one-pixel detail in saturated colour than its CRF says: it
  // needs 12 where medium keeps the rule at 17. libvpx's real-time mode needs 8 for it.
  if (is_h264(codecs)) return speed == VideoSpeed::fast ? 12 : 17;
  return 8;
}

int max_video_quality(const VideoCodecs& codecs) {
  return is_h264(codecs) ? 51 : 63;
}

// What FFmpeg allocates, freed however far the set-up got.
struct FfmpegObjects {
  FfmpegObjects() = default;
  FfmpegObjects(const FfmpegObjects&) = delete;
  FfmpegObjects& operator=(const FfmpegObjects&) = delete;
  ~FfmpegObjects() {
    for (AVFrame*& picture : pictures) av_frame_free(&picture);
    av_frame_free(&sound);
    av_packet_free(&packet);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    avcodec_free_context(&captions);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVCodecContext* captions = nullptr;  // the mov_text encoder; WebVTT cues go in as they are
  AVPacket* packet = nullptr;
  // The frames between the thread that converts them and the one that encodes them: one
  // converted while the other is encoded (more made no measurable difference in speed, and a
  // lossless frame is 3 MB).
  std::array<AVFrame*, 2> pictures{};
  AVFrame* sound = nullptr;
};

// One step of the encoding thread: a frame, if any, then the sound that came after it.
struct EncodeJob {
  AVFrame* picture = nullptr;
  bool has_frame = false;
  std::vector<std::int16_t> sound;
};

struct VideoFileWriter::Impl : FfmpegObjects {
  Impl(const std::filesystem::path& path, const std::filesystem::path& target_path,
       const VideoCodecs& c, const VideoOptions& o)
      : target(target_path), codecs(c), options(o) {
    // Failures come back as messages of our own; the encoders' chatter is not for the user.
    av_log_set_level(AV_LOG_ERROR);
    const int made = avformat_alloc_output_context2(&format, nullptr, codecs.muxer, path.c_str());
    if (made < 0 || !format)
      fail("cannot set up the " + std::string(codecs.muxer) + " container", made);
    open_video();
    open_audio();
    if (!options.captions.empty()) open_captions();
    check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot be written");
    AVDictionary* muxer_options = nullptr;
    // The index at the front, so that a browser can start playing before the whole file is in.
    if (std::string(codecs.muxer) == "mp4")
      av_dict_set(&muxer_options, "movflags", "+faststart", 0);
    const int header = avformat_write_header(format, &muxer_options);
    av_dict_free(&muxer_options);
    check(header, "cannot write the header");
    packet = av_packet_alloc();
    sound = av_frame_alloc();
    if (!packet || !sound) fail("out of memory");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      AVFrame*& picture = pictures[i];
      picture = av_frame_alloc();
      if (!picture) fail("out of memory");
      picture->format = video->pix_fmt;
      picture->width = options.width;
      picture->height = options.height;
      check(av_frame_get_buffer(picture, 0), "cannot allocate a frame");
      jobs[i].picture = picture;
      jobs[i].sound.reserve(8192);  // a frame's sound, and more, without reallocating
    }
    encoder_thread = std::thread([this] { encode_jobs(); });
  }

  ~Impl() { stop_encoding(); }

  // ---- the two threads: this one emulates and converts, the encoding thread encodes and
  // writes. The encoders spend most of a render, and at their serial steps (between frames,
  // the sound) their own threads would wait for the conversion of the next frame.

  void encode_jobs() {
    for (;;) {
      std::unique_lock lock(queue_mutex);
      job_ready.wait(lock, [&] { return queued > 0 || stopping; });
      if (stopping) return;
      EncodeJob& job = jobs[first_queued];
      lock.unlock();
      try {
        if (job.has_frame) encode_frame(job.picture);
        if (!job.sound.empty()) encode_samples(job.sound);
      } catch (...) {
        lock.lock();
        encoder_error = std::current_exception();
        job_done.notify_all();
        return;
      }
      job.has_frame = false;
      job.sound.clear();
      lock.lock();
      first_queued = (first_queued + 1) % jobs.size();
      --queued;
      job_done.notify_all();
    }
  }

  void stop_encoding() {
    if (!encoder_thread.joinable()) return;
    {
      std::lock_guard lock(queue_mutex);
      stopping = true;
    }
    job_ready.notify_all();
    encoder_thread.join();
  }

  // The job being filled: a free one is taken once the encoder has room.
  EncodeJob& open_job() {
    std::unique_lock lock(queue_mutex);
    if (!job_open) {
      job_done.wait(lock, [&] { return queued < jobs.size() || encoder_error; });
      job_open = true;
    }
    if (encoder_error) std::rethrow_exception(encoder_error);
    return jobs[(first_queued + queued) % jobs.size()];
  }

  void queue_open_job() {
    {
      std::lock_guard lock(queue_mutex);
      if (!job_open) return;
      job_open = false;
      ++queued;
    }
    job_ready.notify_one();
  }

  // Waits until the encoding thread has done every job and ends it; rethrows its error.
  void finish_jobs() {
    queue_open_job();
    {
      std::unique_lock lock(queue_mutex);
      job_done.wait(lock, [&] { return queued == 0 || encoder_error; });
    }
    stop_encoding();
    if (encoder_error) std::rethrow_exception(encoder_error);
  }

  [[noreturn]] void fail(const std::string& why, int code = 0) const {
    throw VideoFileError("cannot write " + target.string() + ": " + why +
                         (code < 0 ? ": " + av_error(code) : ""));
  }
  void check(int code, const char* why) const {
    if (code < 0) fail(why, code);
  }

  const AVCodec* find_encoder(const char* name, const char* what) const {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
      fail(std::string("this FFmpeg has no ") + name + " encoder, which " + codecs.muxer +
           " output needs for its " + what);
    }
    return codec;
  }

  void open_video() {
    const AVCodec* codec =
        find_encoder(codecs.video_encoder, (std::string(codecs.video_name) + " video").c_str());
    video = avcodec_alloc_context3(codec);
    if (!video) fail("out of memory");
    const bool h264 = codec->id == AV_CODEC_ID_H264;
    video->width = options.width;
    video->height = options.height;
    const AVRational frame_duration{static_cast<int>(options.rate.den),
                                    static_cast<int>(options.rate.num)};
    video->time_base = frame_duration;
    video->framerate = av_inv_q(frame_duration);
    video->sample_aspect_ratio = av_make_q(options.aspect_x, options.aspect_y);
    video->gop_size =
        std::max(1, static_cast<int>(std::lround(key_frame_seconds * options.rate.per_second())));
    if (options.lossless) {
      // libx264rgb takes packed RGB, VP9 planar G, B, R.
      video->pix_fmt = h264 ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_GBRP;
      video->color_range = AVCOL_RANGE_JPEG;
      video->colorspace = AVCOL_SPC_RGB;
      video->color_trc = AVCOL_TRC_IEC61966_2_1;
    } else {
      // Full range, signalled: all 256 levels of each component, and browsers convert it
      // exactly (Chromium's limited-range BT.709 path is off by up to 13 levels in RGB, 42 dB
      // PSNR even for a perfect stream, its full-range one 54 dB). The chroma of each 2 x 2
      // block is its average, sited at its centre.
      video->pix_fmt = AV_PIX_FMT_YUV420P;
      video->color_range = AVCOL_RANGE_JPEG;
      video->colorspace = AVCOL_SPC_BT709;
      video->color_trc = AVCOL_TRC_BT709;
      video->chroma_sample_location = AVCHROMA_LOC_CENTER;
    }
    video->color_primaries = AVCOL_PRI_BT709;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int quality = options.lossless       ? 0
                        : options.quality >= 0 ? options.quality
                                               : default_video_quality(codecs, options.speed);
    const std::string crf = std::to_string(quality);
    AVDictionary* settings = nullptr;
    const int cores = options.threads > 0 ? options.threads : usable_cores();
    if (h264) {
      // Flat areas and hard edges, as in drawn pictures. Without the macroblock tree a still
      // picture keeps one quality instead of dipping at every key frame, and it needs no long
      // lookahead; together with fewer references and threads than x264 would pick, that keeps
      // a 1280 x 800 render within 150 MB of memory (each thread holds some 13 MB of frames).
      // veryfast by default: at 1280 x 800, medium makes some 1.9x real time on two cores,
      // veryfast 3x; with veryfast's own one reference (where animation would give it two,
      // and medium gets 3) some 3.2x, for a file 0.6% larger and the same worst frame.
      av_dict_set(&settings, "preset",
                  options.speed == VideoSpeed::fast     ? "veryfast"
                  : options.speed == VideoSpeed::medium ? "medium"
                                                        : "slow",
                  0);
      av_dict_set(&settings, "tune", "animation", 0);
      av_dict_set(&settings, options.lossless ? "qp" : "crf", crf.c_str(), 0);
      const std::string params = std::string("mbtree=0:rc-lookahead=10:bframes=3:ref=") +
                                 (options.speed == VideoSpeed::fast ? "1" : "3");
      av_dict_set(&settings, "x264-params", params.c_str(), 0);
      // Lossless frames are 4:4:4, twice the size.
      video->thread_count = encoder_threads(cores, options.lossless ? 2 : 3);
    } else {
      // libvpx's real-time mode at speed 6 encodes several times faster than its good-quality
      // mode at its fastest, and its screen-content tuning suits the show's sharp pixels; the
      // frame rows go to up to 3 threads over tiles of at least 256 pixels (a fourth takes a
      // 1280 x 800 render to 148 MB for little speed), 2 for lossless frames, which are 4:4:4.
      video->bit_rate = 0;  // constant quality
      av_dict_set(&settings, "crf", crf.c_str(), 0);
      if (options.lossless) av_dict_set(&settings, "lossless", "1", 0);
      av_dict_set(&settings, "deadline", "realtime", 0);
      av_dict_set(&settings, "cpu-used",
                  options.speed == VideoSpeed::fast     ? "6"
                  : options.speed == VideoSpeed::medium ? "5"
                                                        : "4",
                  0);
      av_dict_set(&settings, "tune-content", "screen", 0);
      av_dict_set(&settings, "lag-in-frames", "0", 0);
      av_dict_set(&settings, "row-mt", "1", 0);
      int tile_columns = 0;
      while (tile_columns < 6 && (256 << (tile_columns + 1)) <= options.width) ++tile_columns;
      av_dict_set(&settings, "tile-columns", std::to_string(tile_columns).c_str(), 0);
      video->thread_count = encoder_threads(cores, options.lossless ? 2 : 3);
    }
    const int opened = avcodec_open2(video, codec, &settings);
    av_dict_free(&settings);
    check(opened, "cannot open the video encoder");
    video_stream = avformat_new_stream(format, nullptr);
    if (!video_stream) fail("out of memory");
    check(avcodec_parameters_from_context(video_stream->codecpar, video), "video parameters");
    video_stream->time_base = video->time_base;
    video_stream->avg_frame_rate = video->framerate;
    video_stream->r_frame_rate = video->framerate;
    video_stream->sample_aspect_ratio = video->sample_aspect_ratio;
  }

  void open_audio() {
    const AVCodec* codec =
        find_encoder(codecs.audio_encoder, (std::string(codecs.audio_name) + " sound").c_str());
    audio = avcodec_alloc_context3(codec);
    if (!audio) fail("out of memory");
    audio->sample_rate = options.sample_rate;
    av_channel_layout_default(&audio->ch_layout, 1);
    // 16-bit samples as they are where the encoder takes them, else floating point.
    audio->sample_fmt = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == AV_SAMPLE_FMT_S16 || *f == AV_SAMPLE_FMT_S16P) {
        audio->sample_fmt = *f;
        break;
      }
      if ((*f == AV_SAMPLE_FMT_FLT || *f == AV_SAMPLE_FMT_FLTP) &&
          audio->sample_fmt == AV_SAMPLE_FMT_NONE) {
        audio->sample_fmt = *f;
      }
    }
    if (audio->sample_fmt == AV_SAMPLE_FMT_NONE) fail("the sound encoder takes no usable samples");
    audio->bit_rate = codec->id == AV_CODEC_ID_OPUS ? 64'000 : 96'000;
    audio->time_base = {1, options.sample_rate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(audio, codec, nullptr), "cannot open the sound encoder");
    audio_stream = avformat_new_stream(format, nullptr);
    if (!audio_stream) fail("out of memory");
    check(avcodec_parameters_from_context(audio_stream->codecpar, audio), "sound parameters");
    audio_stream->time_base = audio->time_base;
    audio_frame_size = audio->frame_size > 0 ? audio->frame_size : 1024;
    small_last_frame = (codec->capabilities &
                        (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
  }

  void open_captions() {
    const bool mp4 = std::string(codecs.muxer) == "mp4";
    caption_stream = avformat_new_stream(format, nullptr);
    if (!caption_stream) fail("out of memory");
    caption_stream->time_base = caption_time_base;
    caption_stream->disposition = AV_DISPOSITION_DEFAULT;
    av_dict_set(&caption_stream->metadata, "language", "eng", 0);
    if (!mp4) {
      caption_stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
      caption_stream->codecpar->codec_id = AV_CODEC_ID_WEBVTT;
      return;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    if (!codec) fail("this FFmpeg has no mov_text encoder, which MP4 captions need");
    captions = avcodec_alloc_context3(codec);
    if (!captions) fail("out of memory");
    captions->time_base = caption_time_base;
    // The encoder takes its default style from an ASS header.
    static constexpr char ass_header[] =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
        "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
        "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
        "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0"
        "\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
        "Effect, Text\n";
    captions->subtitle_header = static_cast<std::uint8_t*>(av_malloc(sizeof ass_header));
    if (!captions->subtitle_header) fail("out of memory");
    std::memcpy(captions->subtitle_header, ass_header, sizeof ass_header);
    captions->subtitle_header_size = static_cast<int>(sizeof ass_header - 1);
    check(avcodec_open2(captions, codec, nullptr), "cannot open the caption encoder");
    check(avcodec_parameters_from_context(caption_stream->codecpar, captions),
          "caption parameters");
  }

  // The cues that start before the frame that begins at `frame_time`, as packets.
  void write_captions_before(Clock frame_time) {
    while (next_caption < options.captions.size() &&
           options.captions[next_caption].start <= frame_time) {
      const Caption& cue = options.captions[next_caption++];
      const auto start = static_cast<std::int64_t>(caption_milliseconds(cue.start));
      const auto end = static_cast<std::int64_t>(caption_milliseconds(cue.end));
      const std::int64_t duration = std::max<std::int64_t>(1, end - start);
      std::vector<std::uint8_t> payload;
      if (captions) {
        // ASS dialogue fields before the text: ReadOrder, Layer, Style, Name, margins, Effect.
        std::string dialogue = "0,0,Default,,0,0,0,," + cue.text;
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_ASS;
        rect.ass = dialogue.data();
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle subtitle{};
        subtitle.num_rects = 1;
        subtitle.rects = rects;
        subtitle.end_display_time = static_cast<std::uint32_t>(duration);
        payload.resize(4 * dialogue.size() + 1024);
        const int size = avcodec_encode_subtitle(captions, payload.data(),
                                                 static_cast<int>(payload.size()), &subtitle);
        check(size, "cannot encode a caption");
        payload.resize(static_cast<std::size_t>(size));
      } else {
        const std::string text = webvtt_cue_text(cue.text);
        payload.assign(text.begin(), text.end());
      }
      av_packet_unref(packet);
      check(av_new_packet(packet, static_cast<int>(payload.size())), "out of memory");
      std::memcpy(packet->data, payload.data(), payload.size());
      packet->pts = packet->dts = start;
      packet->duration = duration;
      packet->flags |= AV_PKT_FLAG_KEY;
      packet->stream_index = caption_stream->index;
      av_packet_rescale_ts(packet, caption_time_base, caption_stream->time_base);
      check(av_interleaved_write_frame(format, packet), "write error");
    }
  }

  void drain(AVCodecContext* encoder, AVStream* stream) {
    for (;;) {
      const int got = avcodec_receive_packet(encoder, packet);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      check(got, "encoding failed");
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      check(av_interleaved_write_frame(format, packet), "write error");
    }
  }

  void prepare_scaling(int source_width, int source_height) {
    if (source_width == source_width_ && source_height == source_height_) return;
    source_width_ = source_width;
    source_height_ = source_height;
    source_column_.resize(static_cast<std::size_t>(options.width));
    source_row_.resize(static_cast<std::size_t>(options.height));
    for (int x = 0; x < options.width; ++x) {
      source_column_[x] = NearestScaler::source_of(x, source_width, options.width);
    }
    for (int y = 0; y < options.height; ++y) {
      source_row_[y] = NearestScaler::source_of(y, source_height, options.height);
    }
  }

  // Scales by nearest neighbour while converting: each output pixel looks up the display pixel
  // under its centre, and an output row that repeats a display row copies the row before.
  void add_frame(const IndexedImage& frame) {
    queue_open_job();
    EncodeJob& job = open_job();
    AVFrame* picture = job.picture;
    check(av_frame_make_writable(picture), "cannot allocate a frame");
    prepare_scaling(frame.width, frame.height);
    if (options.lossless) {
      convert_to_rgb(frame, picture);
    } else {
      convert_to_yuv(frame, picture);
    }
    job.has_frame = true;
  }

  void encode_frame(AVFrame* picture) {
    if (caption_stream) write_captions_before(frame_time(next_frame));
    picture->pts = next_frame++;
    check(avcodec_send_frame(video, picture), "encoding failed");
    drain(video, video_stream);
  }

  // When output frame n is shown, from the video's start.
  Clock frame_time(std::int64_t n) const {
    __extension__ typedef unsigned __int128 Wide;  // frames x seconds overflow 64 bits
    return static_cast<Clock>(static_cast<Wide>(n) * options.rate.den * second_cu /
                              options.rate.num);
  }

  const std::uint8_t* source_line(const IndexedImage& frame, int y) const {
    return &frame.pixels[static_cast<std::size_t>(source_row_[y]) * frame.width];
  }

  // Packed R, G, B (libx264rgb) or the planes G, B, R (VP9).
  void convert_to_rgb(const IndexedImage& frame, AVFrame* picture) {
    const bool packed = video->pix_fmt == AV_PIX_FMT_RGB24;
    const int w = options.width, h = options.height;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* line[3];
      for (int c = 0; c < 3; ++c) {
        line[c] = picture->data[packed ? 0 : c] +
                  static_cast<std::ptrdiff_t>(y) * picture->linesize[packed ? 0 : c];
      }
      if (y > 0 && source_row_[y] == source_row_[y - 1]) {
        for (int c = 0; c < (packed ? 1 : 3); ++c) {
          const int plane = packed ? 0 : c;
          std::memcpy(line[c], line[c] - picture->linesize[plane],
                      static_cast<std::size_t>(packed ? 3 * w : w));
        }
        continue;
      }
      const std::uint8_t* from = source_line(frame, y);
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* colour = &frame.palette[3 * std::size_t{from[source_column_[x]]}];
        if (packed) {
          std::memcpy(line[0] + 3 * x, colour, 3);
        } else {
          line[0][x] = colour[1];
          line[1][x] = colour[2];
          line[2][x] = colour[0];
        }
      }
    }
  }

  void convert_to_yuv(const IndexedImage& frame, AVFrame* picture) {
    yuv.build(frame.palette);
    const int w = options.width, h = options.height;
    for (int y = 0; y < h; ++y) {
      std::uint8_t* luma = picture->data[0] + static_cast<std::ptrdiff_t>(y) * picture->linesize[0];
      if (y > 0 && source_row_[y] == source_row_[y - 1]) {
        std::memcpy(luma, luma - picture->linesize[0], static_cast<std::size_t>(w));
        continue;
      }
      const std::uint8_t* from = source_line(frame, y);
      for (int x = 0; x < w; ++x) luma[x] = yuv.y[from[source_column_[x]]];
    }
    for (int y = 0; y < h / 2; ++y) {
      std::uint8_t* cb = picture->data[1] + static_cast<std::ptrdiff_t>(y) * picture->linesize[1];
      std::uint8_t* cr = picture->data[2] + static_cast<std::ptrdiff_t>(y) * picture->linesize[2];
      if (y > 0 && source_row_[2 * y] == source_row_[2 * y - 2] &&
          source_row_[2 * y + 1] == source_row_[2 * y - 1]) {
        std::memcpy(cb, cb - picture->linesize[1], static_cast<std::size_t>(w / 2));
        std::memcpy(cr, cr - picture->linesize[2], static_cast<std::size_t>(w / 2));
        continue;
      }
      const std::uint8_t* top = source_line(frame, 2 * y);
      const std::uint8_t* bottom = source_line(frame, 2 * y + 1);
      for (int x = 0; x < w / 2; ++x) {
        const int left = source_column_[2 * x], right = source_column_[2 * x + 1];
        const std::uint8_t a = top[left], b = top[right], c = bottom[left], d = bottom[right];
        cb[x] = static_cast<std::uint8_t>(
            (yuv.cb64[a] + yuv.cb64[b] + yuv.cb64[c] + yuv.cb64[d] + 128) >> 8);
        cr[x] = static_cast<std::uint8_t>(
            (yuv.cr64[a] + yuv.cr64[b] + yuv.cr64[c] + yuv.cr64[d] + 128) >> 8);
      }
    }
  }

  void add_sound(std::span<const std::int16_t> samples) {
    std::vector<std::int16_t>& sound_after = open_job().sound;
    sound_after.insert(sound_after.end(), samples.begin(), samples.end());
  }

  void encode_samples(std::span<const std::int16_t> samples) {
    pending.insert(pending.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    while (pending.size() - used >= static_cast<std::size_t>(audio_frame_size)) {
      encode_sound(std::span(pending).subspan(used, static_cast<std::size_t>(audio_frame_size)));
      used += static_cast<std::size_t>(audio_frame_size);
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  }

  void encode_sound(std::span<const std::int16_t> samples) {
    av_frame_unref(sound);
    sound->format = audio->sample_fmt;
    sound->sample_rate = audio->sample_rate;
    check(av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout), "sound layout");
    sound->nb_samples = static_cast<int>(samples.size());
    check(av_frame_get_buffer(sound, 0), "cannot allocate a frame");
    // Mono: the planar and the interleaved forms are the same.
    if (audio->sample_fmt == AV_SAMPLE_FMT_S16 || audio->sample_fmt == AV_SAMPLE_FMT_S16P) {
      std::ranges::copy(samples, reinterpret_cast<std::int16_t*>(sound->data[0]));
    } else {
      float* out = reinterpret_cast<float*>(sound->data[0]);
      for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] / 32768.0f;
    }
    sound->pts = next_sample;
    next_sample += static_cast<std::int64_t>(samples.size());
    check(avcodec_send_frame(audio, sound), "encoding failed");
    drain(audio, audio_stream);
  }

  void finish() {
    finish_jobs();
    if (!pending.empty()) {
      // The encoder may need whole frames: the tail is padded with silence then.
      if (!small_last_frame) pending.resize(static_cast<std::size_t>(audio_frame_size), 0);
      encode_sound(pending);
      pending.clear();
    }
    if (caption_stream) write_captions_before(never_cu);
    check(avcodec_send_frame(video, nullptr), "encoding failed");
    drain(video, video_stream);
    check(avcodec_send_frame(audio, nullptr), "encoding failed");
    drain(audio, audio_stream);
    check(av_write_trailer(format), "write error");
    check(avio_closep(&format->pb), "write error");
  }

  std::filesystem::path target;
  VideoCodecs codecs;
  VideoOptions options;
  AVStream* video_stream = nullptr;
  AVStream* audio_stream = nullptr;
  AVStream* caption_stream = nullptr;
  std::size_t next_caption = 0;
  static constexpr AVRational caption_time_base{1, 1000};
  int audio_frame_size = 1024;
  bool small_last_frame = false;
  std::int64_t next_frame = 0;
  std::int64_t next_sample = 0;
  std::vector<std::int16_t> pending;  // samples not yet a whole encoder frame
  YuvTable yuv{};
  int source_width_ = 0, source_height_ = 0;
  std::vector<int> source_column_, source_row_;

  std::array<EncodeJob, std::tuple_size_v<decltype(pictures)>> jobs;
  std::mutex queue_mutex;
  std::condition_variable job_ready, job_done;
  std::size_t first_queued = 0, queued = 0;  // the jobs for the encoding thread, in order
  bool job_open = false;                     // the job after them is being filled
  bool stopping = false;
  std::exception_ptr encoder_error;
  std::thread encoder_thread;  // last: started once everything it uses is set up
};

VideoFileWriter::VideoFileWriter(const std::filesystem::path& path,
                                 const std::filesystem::path& target, const VideoCodecs& codecs,
                                 const VideoOptions& options)
    : impl_(std::make_unique<Impl>(path, target, codecs, options)) {}

VideoFileWriter::~VideoFileWriter() = default;

void VideoFileWriter::add_frame(const IndexedImage& frame) {
  impl_->add_frame(frame);
}
void VideoFileWriter::add_sound(std::span<const std::int16_t> samples) {
  impl_->add_sound(samples);
}
void VideoFileWriter::finish() {
  impl_->finish();
}

}  // namespace marquee
