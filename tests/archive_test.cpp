// The archive's tools as their users meet them: the catalogue of `info --json`, batch renders,
// captions (in a file, in the videos and in a browser), thumbnails, bundles and the desktop
// files that `cmake --install` puts in place.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/display_image.hpp"
#include "kit/headless_run.hpp"
#include "archive/captions.hpp"
#include "formats/png_file.hpp"
#include "showfiles/show_file.hpp"
#include "archive/thumbnail.hpp"
#include "support/command.hpp"
#include "support/show_fixtures.hpp"
#include "support/temp_folder.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::run_marquee;
using testing::TempFolder;

// The three paths come from macros set by the build. The demo folder serves both as the home of
// demo.blk and as a show in its own right, and the folder holding the binary is handed to `cmake
// --install` as the build tree, so the binary has to sit at the top of that tree.
const fs::path demo_dir = MARQUEE_DEMO_DIR;
const fs::path demo_block = demo_dir / "demo.blk";
const fs::path build_dir = fs::path(MARQUEE_BINARY).parent_path();

// Binary mode keeps the bytes as they are, which the byte-for-byte comparisons need. A file that
// cannot be opened reads as an empty string instead of raising an error, so the tests check exit
// codes before they compare contents.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Extraction with >> splits at runs of white space, so two texts compare equal word by word even
// when their spacing or line breaks differ.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// ---- info --json --------------------------------------------------------------------------------

TEST(InfoJson, EveryShowGivesOneObjectWithEveryFieldAndAFailureGivesItsError) {
  TempFolder folder("info-json");
  const std::string block = file_text(demo_block);
  // Ten bytes ahead of the 128464 of the block make 128474, the size the error message below gives
  // for a block image. The digest expected for it is the block's own, so the hash must leave these
  // ten bytes out.
  folder.write("image.blk", std::string(10, '\0') + block);  // the same show as a block image
  folder.write("broken.blk", "not a show");
  const std::string shows = demo_block.string() + " " + (folder / "image.blk").string() + " " +
                            (folder / "broken.blk").string() + " " + demo_dir.string();
  // Parsed by Python's JSON reader, which takes nothing but JSON: one object per line.
  const std::string check = R"(
import json, sys
fields = {"file": str, "sha256": str, "kind": str, "effects": dict, "cycling": list,
          "scroller": dict, "fonts": list, "tune": dict, "text_bytes": int, "transcript": str,
          "findings": dict, "warnings": list}
for line in sys.stdin:
    show = json.loads(line)
    if "error" in show:
        print("error", show["file"], show["error"]); continue
    for name, kind in fields.items():
        assert isinstance(show[name], kind), name
    assert len(show["fonts"]) == 8 and set(show["tune"]) >= {"notes", "seconds"}
    assert set(show["effects"]) == {"opening", "entrance", "exit"}
    assert set(show["findings"]) == {"errors", "warnings"}
    print(show["kind"], show["sha256"], show["tune"]["notes"], show["text_bytes"],
          show["findings"]["errors"], show["transcript"][:15])
)";
  folder.write("check.py", check);
  // Standard output alone goes into the file, so messages on the error stream cannot break the
  // JSON lines. The exit code is still that of marquee, since a redirection does not change it.
  const auto info = run_command(std::string(MARQUEE_BINARY) + " info --json " + shows + " > " +
                                (folder / "shows.jsonl").string());
  EXPECT_EQ(info.exit_code, 1);  // one show failed
  // A failed assert in the script prints its traceback to the error stream, which 2>&1 adds to the
  // output, so the comparison below fails and shows the reason.
  const auto result = run_command("python3 " + (folder / "check.py").string() + " < " +
                                  (folder / "shows.jsonl").string() + " 2>&1");
  // One digest stands for the block, the block image and the folder, because all three hold the
  // same show. A change to the demo show changes this value and may change the 80 notes and 1345
  // text bytes expected beside it.
  const std::string digest = "75748b3ddc21ce8e412337b445f31be45b859a0ae78e808b5706e8766f62944d";
  // The lines come in the order of the arguments. The path of the broken file appears twice
  // because the script prints the `file` field and then the `error` field, whose text itself
  // begins with the path.
  EXPECT_EQ(
      result.output,
      "block " + digest + " 80 1345 0 *** marquee ***\n" + "image " + digest +
          " 80 1345 0 *** marquee ***\n" + "error " + (folder / "broken.blk").string() + " " +
          (folder / "broken.blk").string() +
          ": not a show: 10 bytes; a show is a DOS executable (starting with \"MZ\"), a block "
          "image of 128474 bytes or a block of 128464 bytes\n" +
          "folder " + digest + " 80 1345 0 *** marquee ***\n");
}

TEST(InfoJson, TheTranscriptLeavesOutCommandsAndReadsCodePage437AsUtf8) {
  TempFolder folder("info-transcript");
  ShowBlock block = make_reference_block();
  // The literal is split after \x9c because a hex escape takes in all the hex digits that follow,
  // and would swallow the 5. In code page 437 \x82 is é and \x9c is £; a doubled bracket stands
  // for one bracket, and runs of spaces shrink to one even where commands sit between the words.
  testing::set_text(block,
                    "Caf\x82  [Tc 31][Ts 1]caf\x82s \x9c"
                    "5 [[sic]   end.[END]ignored");
  // The image has bytes ahead of first_field that a block file does not carry, so the file is
  // written from that offset on. Keeping the image in a local makes both iterators point into the
  // same object.
  const auto image = block.image();
  folder.write("show.blk",
               std::vector<std::uint8_t>(image.begin() + ShowBlock::first_field, image.end()));
  const auto result = run_marquee("info --json " + (folder / "show.blk").string());
  EXPECT_NE(result.output.find(R"("transcript":"Café cafés £5 [sic] end.")"), std::string::npos)
      << result.output;
  // The count is of raw text bytes, commands included, up to and with [END]: 6 for "Caf\x82" and
  // its two spaces, 13 for the two commands, 9 for "caf\x82s \x9c5 ", 9 for "[[sic]" and its
  // spaces, 4 for "end." and 5 for [END] make 46. The word after [END] is not counted.
  EXPECT_NE(result.output.find(R"("text_bytes":46)"), std::string::npos) << result.output;
}

// ---- batch renders ------------------------------------------------------------------------------

TEST(RenderBatch, FiftyShowsWithOneBrokenGiveFortyNineFilesTheFailureInTheTableAndExitOne) {
  TempFolder folder("batch");
  fs::create_directories(folder / "shows");
  std::string shows;
  for (int i = 0; i < 50; ++i) {
    const fs::path show = folder / "shows" / ("show" + std::to_string(i)).append(".blk");
    // One show in the middle of the batch is broken, so the test also proves that the shows after
    // it are still rendered.
    if (i == 17) {
      std::ofstream(show) << "broken";
    } else {
      fs::copy_file(demo_block, show);
    }
    shows.append(" ").append(show.string());
  }
  std::string command = "render";
  // The slash at the end marks the output as a folder. Nothing in the test creates it, so render
  // has to.
  command.append(shows).append(" -o ").append((folder / "out/").string());
  command.append(" --format wav --max-seconds 0.3 --jobs 4");
  const auto first = run_marquee(command);
  EXPECT_EQ(first.exit_code, 1) << first.output;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder / "out")) {
    EXPECT_EQ(entry.path().extension(), ".wav");
    ++files;
  }
  EXPECT_EQ(files, 49u);
  EXPECT_FALSE(fs::exists(folder / "out" / "show17.wav"));
  // The leading \n ties the match to the start of a table row, and the two dashes are the length
  // and size columns, which a failed show leaves without values.
  EXPECT_TRUE(
      std::regex_search(first.output, std::regex(R"(\n\S*show17\.blk +- +- +failed: not a show)")))
      << first.output;
  EXPECT_TRUE(std::regex_search(
      first.output, std::regex(R"(\n\S*show3\.blk +0\.3[0-9]+ s +[0-9.]+ kB +written to )")))
      << first.output;
  EXPECT_NE(first.output.find("49 written, 0 skipped, 1 failed"), std::string::npos);

  // A second run resumes: what exists is skipped, what is missing is rendered.
  fs::remove(folder / "out" / "show3.wav");
  // The same command finds 48 of the 49 files in place and renders the removed one. The broken
  // show left no file that could be skipped, so it is tried again, fails again and keeps the exit
  // code at 1.
  const auto again = run_marquee(command);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.output.find("1 written, 48 skipped, 1 failed"), std::string::npos)
      << again.output;
  EXPECT_TRUE(fs::exists(folder / "out" / "show3.wav"));
}

TEST(RenderBatch, OutputsAreNamedAfterTheShowsAndACollisionIsRefusedBeforeAnyRender) {
  TempFolder folder("batch-collision");
  // One show with a folder and a format is a batch of one; a show folder is named as a folder.
  const auto folder_show =
      run_marquee("render " + demo_dir.string() + "/ -o " + (folder / "one/").string() +
                  " --format wav --max-seconds 0.1");
  EXPECT_EQ(folder_show.exit_code, 0) << folder_show.output;
  EXPECT_TRUE(fs::exists(folder / "one" / "demo.wav"));
  // Several shows want a folder.
  EXPECT_NE(run_marquee("render " + demo_block.string() + " " + demo_block.string() + " -o " +
                        (folder / "x.wav").string())
                .output.find("several shows go into a folder"),
            std::string::npos);

  fs::create_directories(folder / "a");
  fs::create_directories(folder / "b");
  fs::copy_file(demo_block, folder / "a" / "ad.blk");
  fs::copy_file(demo_block, folder / "b" / "ad.blk");
  // Both shows are called ad.blk, so both map to out/ad.wav. No time limit is given, since the
  // refusal has to come before any rendering starts.
  const auto result = run_marquee("render " + (folder / "a/ad.blk").string() + " " +
                                  (folder / "b/ad.blk").string() + " -o " +
                                  (folder / "out/").string() + " --format wav");
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.output.find("would both be written to"), std::string::npos) << result.output;
  // is_empty throws for a path that does not exist, so this also requires that the output folder
  // was made before the batch was refused. The same holds for the interrupted batch below.
  EXPECT_TRUE(fs::is_empty(folder / "out"));
}

TEST(RenderBatch, AnInterruptedBatchLeavesNoHalfWrittenFile) {
  TempFolder folder("batch-interrupted");
  fs::copy_file(demo_block, folder / "other.blk");
  const std::string shows = demo_block.string() + " " + (folder / "other.blk").string();
  // The shell starts the batch in the background and signals it through $! after a second; 600
  // seconds of GIF per show keep both jobs busy well past that. `wait` then reports 128 plus the
  // signal number, 128 + 15 = 143 for SIGTERM. The error stream is dropped so that the echoed
  // number is the whole output.
  const auto result = run_command(std::string(MARQUEE_BINARY) + " render " + shows + " -o " +
                                  (folder / "out/").string() +
                                  " --format gif --max-seconds 600 --jobs 2 2>/dev/null & "
                                  "sleep 1; kill -TERM $!; wait $!; echo $?");
  EXPECT_EQ(result.output, "143\n");  // ended by the signal, as a render alone
  EXPECT_TRUE(fs::is_empty(folder / "out"));
}

// ---- captions -----------------------------------------------------------------------------------

HeadlessOptions limited(double seconds) {
  HeadlessOptions run;
  // Run limits are counted in clock units, second_cu to the second. The product is formed in
  // floating point so that fractions of a second count, and the cast drops what is left below one
  // unit.
  run.run_limit = static_cast<Clock>(seconds * static_cast<double>(second_cu));
  return run;
}

TEST(Captions, TheDemoShowsCaptionsHoldItsWordsInOrderInCuesThatFollowEachOther) {
  const ShowBlock demo = load_show_file(demo_block).block;
  // One pass of the demo's text takes about a minute.
  const std::vector<Caption> captions = show_captions(demo, limited(70));
  std::string caption_text;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    EXPECT_LT(captions[i].start, captions[i].end) << i;
    if (i > 0) {
      // Cues may touch but not overlap, so an end equal to the next start is accepted.
      EXPECT_LE(captions[i - 1].end, captions[i].start) << i;
    }
    // The window holds 40 glyphs; a "..." may follow the last word beyond them.
    EXPECT_LE(captions[i].text.size(), 44u) << captions[i].text;
    caption_text += captions[i].text + " ";
  }
  const auto info = run_marquee("info --json " + demo_block.string());
  // A match keeps iterators into the string it searched, so `info` has to stay alive as long as
  // `transcript` is read. The group stops at the first quotation mark, which means an escaped
  // quote in the demo's text would cut the expected words short.
  const std::smatch transcript = [&] {
    std::smatch m;
    std::regex_search(info.output, m, std::regex(R"re("transcript":"([^"]*)")re"));
    return m;
  }();
  ASSERT_FALSE(transcript.empty()) << info.output;
  const std::vector<std::string> expected = words_of(transcript[1]);
  const std::vector<std::string> seen = words_of(caption_text);
  // Besides showing that the text came round again, this guards the std::equal below: with three
  // iterators it does not check the length of the second range and would read past the end of a
  // shorter list.
  ASSERT_GT(seen.size(), expected.size());  // the text starts again within the run
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), seen.begin()));
  EXPECT_EQ(captions.front().text, "*** marquee ***");
}

TEST(Captions, CuesSplitAtSentencesAndPausesAndAreTimedToTheWindow) {
  ShowBlock block = make_reference_block();
  // Each way of ending a cue appears once: a full stop closes "One two.", the run of four spaces
  // parts "Three" from "four", and the command parts "four" from "five".
  testing::set_text(block, "One two. Three    four [Sw 100]five[END]");
  const std::vector<Caption> captions = show_captions(block, limited(20));
  ASSERT_GE(captions.size(), 4u);
  EXPECT_EQ(captions[0].text, "One two.");
  EXPECT_EQ(captions[1].text, "Three");
  EXPECT_EQ(captions[2].text, "four");
  EXPECT_EQ(captions[3].text, "five");
  // A glyph arrives at the window's right edge and crosses 320 columns at 2 pixels a frame; "One"
  // is the text's first glyph, "Three" comes 9 glyphs of 4 frames later.
  EXPECT_EQ(frame_index(captions[1].start) - frame_index(captions[0].start), 9u * 4u);

  // A narrower window: the same glyphs arrive later and leave sooner.
  block.window_right() = 160;
  const std::vector<Caption> narrow = show_captions(block, limited(20));
  ASSERT_GE(narrow.size(), 1u);
  // Moving the right edge from 320 to 160 takes 160 columns off the way in, and at 2 pixels a
  // frame the text needs 80 frames more to reach the visible part.
  EXPECT_EQ(frame_index(narrow[0].start) - frame_index(captions[0].start), 80u);
}

// The display of every retrace up to a time, as RGB.
std::vector<std::vector<std::uint8_t>> displays(const ShowBlock& block, double seconds) {
  // The observer has to ask for retrace starts through wants_retrace_starts. It draws into one
  // image again and again, and push_back copies the pixels, so each stored frame keeps its own
  // contents. The position of a frame in the list is then the number of its retrace.
  struct Recorder : MachineObserver {
    bool wants_retrace_starts() const override { return true; }
    void on_retrace_start(std::uint64_t, const Machine& pc) override {
      render_display(pc.display(), image);
      frames.push_back(image.rgb);
    }
    RgbImage image;
    std::vector<std::vector<std::uint8_t>> frames;
  } recorder;
  run_headless(block, limited(seconds), &recorder);
  return recorder.frames;
}

TEST(Captions, ACueStartsWithTheFrameThatFirstShowsItsText) {
  ShowBlock blank = make_reference_block();
  testing::set_text(blank, "[Tf 2][END]");  // a ROM font: the reference slots are empty
  // Colour 31 takes up bytes 93 to 95 of the palette, three to a colour. It is set before `blank`
  // is copied into `block`, so both shows have the same palette and their frames can differ
  // through the text alone.
  for (int c = 0; c < 3; ++c) blank.picture_palette()[3 * 31 + c] = 63;  // the text's colour
  ShowBlock block = blank;
  testing::set_text(block, "[Tf 2]\xDB\xDB[END]");  // full blocks: every column is lit
  const std::vector<Caption> captions = show_captions(block, limited(4));
  ASSERT_FALSE(captions.empty());
  const auto with_text = displays(block, 4), without = displays(blank, 4);
  std::size_t first_shown = 0;
  // The loop checks its index against `with_text` only, so it relies on both runs giving equally
  // many frames, which is why both get the same 4 seconds. The first frame that differs is the
  // first in which the text can be seen.
  while (first_shown < with_text.size() && with_text[first_shown] == without[first_shown]) {
    ++first_shown;
  }
  ASSERT_LT(first_shown, with_text.size());
  EXPECT_EQ(captions[0].start, retrace_start_cu(first_shown));
  EXPECT_EQ(captions[0].text, "\u2588\u2588");
}

TEST(Captions, WebVttEscapesTheTextAndCountsTimeInMilliseconds) {
  const std::vector<Caption> captions = {
      {second_cu / 2, 61 * second_cu + second_cu / 1000, "a <b> & c"},
      {3601 * second_cu, 3602 * second_cu, "-->"}};
  // The second cue's text is the arrow that separates times in WebVTT; written as it is, it could
  // be read as a timing line, so its > must be escaped. Its start at 3601 seconds checks the carry
  // into hours: 01:00:01.000.
  EXPECT_EQ(webvtt_document(captions),
            "WEBVTT\n\n1\n00:00:00.500 --> 00:01:01.001\na &lt;b&gt; &amp; c\n\n"
            "2\n01:00:01.000 --> 01:00:02.000\n--&gt;\n");
}

// The texts of the subtitle packets of a video, in the order they are stored.
std::vector<std::string> subtitle_texts(const fs::path& video, std::string& codec) {
  AVFormatContext* format = nullptr;
  std::vector<std::string> texts;
  // When opening fails, libavformat frees the context itself, so there is nothing to close here.
  // The caller then gets an empty list and an untouched `codec`, and its comparisons report the
  // failure.
  if (avformat_open_input(&format, video.c_str(), nullptr, nullptr) < 0) return texts;
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
  if (stream >= 0) {
    codec = avcodec_get_name(format->streams[stream]->codecpar->codec_id);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      // Reading returns the packets of all streams mixed together, so sound and pictures are
      // passed over here. They still reach the unref below, which must follow each successful read
      // to let go of the packet's data.
      if (packet->stream_index == stream && packet->size > 0) {
        const char* data = reinterpret_cast<const char*>(packet->data);
        // mov_text: a 16-bit length before the text; empty samples fill the gaps.
        const bool mov_text = codec == "mov_text";
        // The length is stored high byte first, so the bytes 0 and 8 mean 8 characters of text
        // from the third byte on. The packet's size would not do for mov_text, as style records
        // may follow the text. WebVTT packets hold the text alone.
        const std::size_t length =
            mov_text ? static_cast<std::size_t>(packet->data[0] << 8 | packet->data[1])
                     : static_cast<std::size_t>(packet->size);
        if (length > 0) texts.emplace_back(data + (mov_text ? 2 : 0), length);
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avformat_close_input(&format);
  return texts;
}

TEST(Captions, RenderWithCaptionsMuxesThemAsASubtitleTrackThatChromiumExposesInOrder) {
  TempFolder folder("captions-video");
  const std::string run = " --max-seconds 6.5 ";
  // Neither this command nor the renders below name a show, so they have to settle on the same
  // one, and they share one time limit, or the cues would not match.
  ASSERT_EQ(run_marquee("captions" + run + "-o " + (folder / "show.vtt").string()).exit_code, 0);
  std::vector<std::string> cue_texts;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(file_text(folder / "show.vtt"));
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    // What is left after dropping blank lines, the header, the timing lines and the cue numbers is
    // the caption text. Cue numbers are known by their first digit, so a caption starting with a
    // digit would be dropped too; the captions of these first 6.5 seconds must not do so.
    if (!line.empty() && line.find("-->") == std::string::npos && line != "WEBVTT" &&
        !std::isdigit(static_cast<unsigned char>(line[0]))) {
      cue_texts.push_back(line);
    }
  }
  ASSERT_GE(cue_texts.size(), 3u);
  for (const auto& [name, codec_wanted] :
       {std::pair{"show.mp4", "mov_text"}, std::pair{"show.webm", "webvtt"}}) {
    const auto render =
        run_marquee("render" + run + "--scale 1 --captions -o " + (folder / name).string());
    ASSERT_EQ(render.exit_code, 0) << render.output;
    std::string codec;
    EXPECT_EQ(subtitle_texts(folder / name, codec), cue_texts) << name;
    EXPECT_EQ(codec, codec_wanted);
  }
  // GIF has no place for a subtitle track, so asking for captions there must fail rather than lose
  // them silently.
  EXPECT_NE(run_marquee("render" + run + "--captions -o " + (folder / "x.gif").string()).exit_code,
            0);

  // The script is found next to the golden folder, in its sibling `browser`. It gets the whole
  // temporary folder, where the caption file and both videos now lie.
  const fs::path script =
      fs::path(MARQUEE_GOLDEN_DIR).parent_path() / "browser" / "check_captions_in_chromium.py";
  const auto page =
      run_command("python3 " + script.string() + " --media " + folder.path().string() + " 2>&1");
  // Exit code 77 is the customary sign for a skipped test. The comparisons above have already run
  // by then, and a failure among them still fails the test.
  if (page.exit_code == 77) GTEST_SKIP() << page.output;
  EXPECT_EQ(page.exit_code, 0) << page.output;
  std::printf("%s", page.output.c_str());
}

// ---- thumbnails ---------------------------------------------------------------------------------

TEST(Thumbnail, IsAFourToThreePngOfThePictureWithItsText) {
  TempFolder folder("thumbnail");
  const fs::path out = folder / "thumb.png";
  const auto made =
      run_marquee("thumbnail " + demo_block.string() + " " + out.string() + " --size 128");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const RgbImage image = read_png(out);
  EXPECT_EQ(image.width, 128);
  // The height follows from the width at 4:3: 128 x 3 / 4 = 96.
  EXPECT_EQ(image.height, 96);
  // The same as the display at six seconds, scaled.
  const RgbImage expected = show_thumbnail(load_show_file(demo_block).block, 128);
  EXPECT_EQ(image.rgb, expected.rgb);
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    // The three bytes of a pixel are packed into one number so that the set counts distinct
    // colours; a blank or nearly flat picture would stay far below the hundred asked for.
    colours.insert(image.rgb[i] << 16 | image.rgb[i + 1] << 8 | image.rgb[i + 2]);
  }
  EXPECT_GT(colours.size(), 100u);

  // A thumbnailer overwrites only when told; a file that is not a show leaves nothing.
  EXPECT_EQ(run_marquee("thumbnail " + demo_block.string() + " " + out.string()).exit_code, 1);
  EXPECT_EQ(run_marquee("thumbnail --force " + demo_block.string() + " " + out.string()).exit_code,
            0);
  folder.write("broken.blk", "no show");
  EXPECT_EQ(run_marquee("thumbnail " + (folder / "broken.blk").string() + " " +
                        (folder / "b.png").string())
                .exit_code,
            1);
  EXPECT_FALSE(fs::exists(folder / "b.png"));
}

TEST(Thumbnail, AreaScalingAveragesWhatEachPixelCovers) {
  RgbImage source;
  source.width = 4;
  source.height = 3;
  source.rgb.assign(4 * 3 * 3, 0);
  for (int y = 0; y < 3; ++y) source.rgb[(y * 4 + 3) * 3] = 240;  // the right column red
  // Each target pixel covers 2 x 3 source pixels. The left one sees only black; the right one has
  // three red pixels of 240 among its six, so its red is 720 / 6 = 120.
  const RgbImage half = scale_by_area(source, 2, 1);
  EXPECT_EQ(half.rgb, (std::vector<std::uint8_t>{0, 0, 0, 120, 0, 0}));
}

// ---- bundles ------------------------------------------------------------------------------------

TEST(Bundle, IsOneFileThatCarriesTheShowAnywhereAndGivesItBackByteForByte) {
  TempFolder folder("bundle");
  ShowBlock other = load_show_file(demo_block).block;
  // The entrance and the text are changed so that the bundled show cannot be mistaken for the
  // demo: a bundle that played the wrong show would give another trace and another transcript.
  other.entrance_effect() = 3;
  testing::set_text(other, "a bundled show [END]");
  const auto image = other.image();
  folder.write("other.blk",
               std::vector<std::uint8_t>(image.begin() + ShowBlock::first_field, image.end()));
  const fs::path bundle = folder / "made" / "ad";
  fs::create_directories(bundle.parent_path());
  const auto made =
      run_marquee("bundle " + (folder / "other.blk").string() + " -o " + bundle.string());
  ASSERT_EQ(made.exit_code, 0) << made.output;

  // Copied alone into a folder of its own, away from marquee-play and marquee-render.
  fs::create_directories(folder / "alone");
  // copy_file carries the permissions over with the contents, so the copy can be run like the
  // bundle it came from.
  fs::copy_file(bundle, folder / "alone" / "ad");
  const std::string alone = (folder / "alone" / "ad").string();
  // The bundle is given no show and must use its own, while the direct run names the file. The key
  // press at 2 has to be the same in both, or the traces would differ for that reason alone.
  const auto bundled =
      run_command(alone + " trace --key-at 2 -o " + (folder / "bundled.trace").string() + " 2>&1");
  ASSERT_EQ(bundled.exit_code, 0) << bundled.output;
  ASSERT_EQ(run_marquee("trace " + (folder / "other.blk").string() + " --key-at 2 -o " +
                        (folder / "direct.trace").string())
                .exit_code,
            0);
  EXPECT_EQ(file_text(folder / "bundled.trace"), file_text(folder / "direct.trace"));

  // Render runs inside the bundle too; and the bundle's info is its show's.
  const auto render =
      run_command(alone + " render --max-seconds 0.2 -o " + (folder / "x.wav").string() + " 2>&1");
  EXPECT_EQ(render.exit_code, 0) << render.output;
  EXPECT_NE(run_command(alone + " info --json").output.find("\"transcript\":\"a bundled show\""),
            std::string::npos);

  // Without arguments it plays: here, with no display, play says so.
  const auto play = run_command("env -u DISPLAY -u WAYLAND_DISPLAY " + alone + " 2>&1");
  EXPECT_NE(play.output.find("marquee play"), std::string::npos) << play.output;

  const auto extracted =
      run_marquee("bundle --extract " + alone + " -o " + (folder / "x.blk").string());
  ASSERT_EQ(extracted.exit_code, 0) << extracted.output;
  EXPECT_EQ(file_text(folder / "x.blk"), file_text(folder / "other.blk"));

  // Every command takes a bundle as its show.
  const auto listed = run_marquee("info --json " + alone + " " + (folder / "other.blk").string());
  // The pattern needs `kind` to come straight after `sha256` in the output, so changing the order
  // of the fields breaks this test even though the JSON would mean the same.
  const std::regex digest("\"sha256\":\"([0-9a-f]+)\",\"kind\":\"(\\w+)\"");
  std::vector<std::string> digests_and_kinds;
  for (auto m = std::sregex_iterator(listed.output.begin(), listed.output.end(), digest);
       m != std::sregex_iterator(); ++m) {
    digests_and_kinds.push_back((*m)[2].str() + " " + (*m)[1].str());
  }
  ASSERT_EQ(digests_and_kinds.size(), 2u) << listed.output;
  // "block " is six characters long, so substr(6) leaves the digest of the plain file, and the
  // bundle must show the same one under its own kind.
  EXPECT_EQ(digests_and_kinds[0], "bundle " + digests_and_kinds[1].substr(6));

  // A bundle bundles another show from itself; marquee itself is no bundle.
  const auto rebundled = run_command(alone + " bundle " + demo_block.string() + " -o " +
                                     (folder / "demo-ad").string() + " 2>&1");
  ASSERT_EQ(rebundled.exit_code, 0) << rebundled.output;
  EXPECT_EQ(run_marquee("bundle --extract " + (folder / "demo-ad").string() + " -o -").output,
            file_text(demo_block));
  // Blocks have a fixed size, so two bundles of the same program are equally long. A bundle that
  // copied itself whole, its own show included, before adding the new one would come out larger.
  EXPECT_EQ(fs::file_size(folder / "demo-ad"), fs::file_size(bundle));
  const auto not_bundle = run_marquee("bundle --extract " + std::string(MARQUEE_BINARY) + " -o " +
                                      (folder / "y.blk").string());
  EXPECT_EQ(not_bundle.exit_code, 1);
  EXPECT_NE(not_bundle.output.find("not a bundle"), std::string::npos) << not_bundle.output;
}

// ---- hostile shows -----------------------------------------------------------------------------

TEST(HostileShows, RandomBlocksGiveCataloguesCaptionsAndThumbnailsWithoutFault) {
  TempFolder folder("hostile");
  std::string files;
  // A fixed seed gives the same blocks on each run, so a failure can be repeated, and the state
  // runs on from block to block so that the three differ. The top byte is taken because the low
  // bits of such a generator repeat after short periods.
  std::uint32_t state = 2026;
  for (int n = 0; n < 3; ++n) {
    std::vector<std::uint8_t> bytes(ShowBlock::block_size);
    for (std::uint8_t& b : bytes) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(state >> 24);
    }
    const std::string name = "random" + std::to_string(n) + ".blk";
    folder.write(name, bytes);
    files.append(" ").append((folder / name).string());
    const ShowBlock block = parse_show(bytes, name).block;
    for (const Caption& caption : show_captions(block, limited(10))) {
      EXPECT_LT(caption.start, caption.end);
    }
    EXPECT_EQ(show_thumbnail(block, 64).rgb.size(), 64u * 48u * 3u);
  }
  const auto catalogue = run_marquee("info --json" + files);
  // The random blocks count as shows, since a plain block is told by its size, so the command must
  // succeed and print one line for each of the three.
  EXPECT_EQ(catalogue.exit_code, 0) << catalogue.output;
  EXPECT_EQ(std::count(catalogue.output.begin(), catalogue.output.end(), '\n'), 3);
}

// ---- the desktop --------------------------------------------------------------------------------

TEST(Desktop, InstalledEntriesValidateAndTheThumbnailerMakesAThumbnail) {
  TempFolder prefix("install");
  const auto install = run_command("cmake --install " + build_dir.string() + " --prefix " +
                                   prefix.path().string() + " 2>&1");
  ASSERT_EQ(install.exit_code, 0) << install.output;
  const fs::path share = prefix / "share";
  const fs::path desktop = share / "applications" / "marquee.desktop";
  const fs::path mime = share / "mime" / "packages" / "marquee-show.xml";
  const fs::path thumbnailer = share / "thumbnailers" / "marquee.thumbnailer";
  for (const fs::path& file : {desktop, mime, thumbnailer}) {
    EXPECT_TRUE(fs::exists(file)) << file;
  }
  const auto valid = run_command("desktop-file-validate " + desktop.string() + " 2>&1");
  EXPECT_EQ(valid.exit_code, 0) << valid.output;
  // The validator can print warnings and still exit with 0, so the empty output is checked as
  // well.
  EXPECT_EQ(valid.output, "");
  const auto xml = run_command("xmllint --noout " + mime.string() + " 2>&1");
  EXPECT_EQ(xml.exit_code, 0) << xml.output;
  // shared-mime-info reads it into a database without a word.
  const auto database = run_command("XDG_DATA_DIRS=" + share.string() + " update-mime-database " +
                                    (share / "mime").string() + " 2>&1");
  EXPECT_EQ(database.exit_code, 0) << database.output;
  EXPECT_EQ(database.output, "");
  // This file is not installed: update-mime-database writes it from the package file, so the check
  // has to come after that command. If it were missing, file_text would give an empty string and
  // the search would fail.
  EXPECT_NE(file_text(share / "mime" / "application" / "x-marquee-show.xml").find("*.blk"),
            std::string::npos);

  // The thumbnailer's command line, as a file manager fills it in, with the installed program.
  const std::string entry = file_text(thumbnailer);
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(entry, exec, std::regex("\nExec=([^\n]*)"))) << entry;
  std::string command = exec[1];
  EXPECT_TRUE(command.starts_with((prefix / "bin" / "marquee").string())) << command;
  const fs::path out = prefix / "thumbnail.png";
  // The placeholders are filled in as plain text, without quoting for the shell. The replacement
  // string of regex_replace gives `$` a meaning of its own, so the demo and temporary paths must
  // be free of it and of spaces.
  command = std::regex_replace(command, std::regex("%s"), "64");
  command = std::regex_replace(command, std::regex("%i"), demo_block.string());
  command = std::regex_replace(command, std::regex("%o"), out.string());
  std::ofstream(out) << "";  // file managers hand over a temporary file that exists already
  // The output file already exists, and the thumbnail command refuses that unless it is forced, so
  // success here means the installed entry asks for overwriting itself.
  const auto thumbnail = run_command(command + " 2>&1");
  EXPECT_EQ(thumbnail.exit_code, 0) << command << "\n" << thumbnail.output;
  EXPECT_EQ(read_png(out).width, 64);
  EXPECT_NE(file_text(desktop).find("Exec=" + (prefix / "bin" / "marquee").string() + " play %f"),
            std::string::npos);
}

}  // namespace
}  // namespace marquee
