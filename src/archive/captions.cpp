#include "archive/captions.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <optional>
#include <utility>

#include "kit/cp437.hpp"
#include "kit/run_setup.hpp"
#include "player/player.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {
namespace {

constexpr int glyph_width = 8;
constexpr int blanks_of_a_pause = 3;
constexpr Clock still_of_a_pause = second_cu;

// One glyph of the text as it crosses the window.
struct GlyphPass {
  std::uint8_t ch = ' ';
  bool text_end = false;  // the space drawn for the end marker
  Clock arrived = 0, left = 0;
};

// What the player writes to the screen after a wait that returns at t, in the frame of retrace
// k, the display shows from retrace k + 1 on: the frame a render shows it in.
Clock shown_from(Clock t) {
  return retrace_start_cu(frame_index(t) + 1);
}

bool is_blank(std::uint8_t ch) {
  return ch == 0x00 || ch == ' ' || ch == 0xFF;
}

// Follows the glyphs of the scroll buffer through the run of `live`, the player's own block.
class GlyphFollower : public MachineObserver {
 public:
  explicit GlyphFollower(const ShowBlock& live)
      : live_(live), column_counter_(live.column_counter()), text_index_(live.text_index()) {}

  void on_wait_returned(Clock t, const Machine&) override {
    if (stopped_) return;
    const Clock shown = shown_from(t);
    const std::uint16_t counter = live_.column_counter();
    const std::uint16_t index = live_.text_index();
    const bool taken = counter < column_counter_ || index != text_index_;
    const int moved = live_.row_move_words() == 0 || live_.scroll_step() >= scroll_buffer_stride ? 0
                      : taken ? counter
                              : counter - column_counter_;
    column_counter_ = counter;
    text_index_ = index;
    for (Tracked& glyph : on_buffer_) glyph.x -= moved;
    if (taken) {
      Tracked glyph;
      glyph.x = screen_width - moved;
      glyph.pass.text_end = index == text_index_before_start;
      glyph.pass.ch = glyph.pass.text_end
                          ? ' '
                          : live_.text()[std::min<std::size_t>(index, text_field_bytes - 1)];
      on_buffer_.push_back(glyph);
      // The buffer holds 41 glyphs; where it stands still, each new glyph covers the last.
      if (on_buffer_.size() > buffer_glyphs) drop_front(shown);
    }
    const int left = live_.window_left();
    const int right = std::min<int>(live_.window_right(), screen_width);
    for (Tracked& glyph : on_buffer_) {
      const bool visible = glyph.x < right && glyph.x + glyph_width > left && left < right;
      if (visible && !glyph.seen) {
        glyph.seen = true;
        glyph.pass.arrived = shown;
      } else if (!visible && glyph.seen) {
        glyph.pass.left = shown;
        glyph.gone = true;
      }
    }
    // Glyphs leave in the order they came; one scrolled off the buffer's left edge unseen (an
    // empty window) is dropped.
    while (!on_buffer_.empty() &&
           (on_buffer_.front().gone || on_buffer_.front().x + glyph_width <= 0)) {
      drop_front(shown);
    }
  }
  void on_key_consumed(Clock t) override { stop(t); }
  void on_terminated(Clock t, std::uint8_t) override { stop(t); }

  // Every glyph still on screen leaves with the frame after t.
  void stop(Clock t) {
    if (stopped_) return;
    stopped_ = true;
    for (Tracked& glyph : on_buffer_) {
      if (!glyph.seen) continue;
      glyph.pass.left = shown_from(t);
      passes_.push_back(glyph.pass);
    }
    on_buffer_.clear();
  }
  const std::vector<GlyphPass>& passes() const { return passes_; }

 private:
  static constexpr std::size_t buffer_glyphs = scroll_buffer_stride / glyph_width;

  // Glyphs that were seen, and the end of the text, which separates the words before and after.
  void drop_front(Clock t) {
    Tracked& glyph = on_buffer_.front();
    if (glyph.seen && !glyph.gone) glyph.pass.left = t;
    if (glyph.seen || glyph.pass.text_end) passes_.push_back(glyph.pass);
    on_buffer_.pop_front();
  }

  struct Tracked {
    GlyphPass pass;
    int x = 0;  // scroll-buffer column of its left edge
    bool seen = false, gone = false;
  };
  const ShowBlock& live_;
  std::uint16_t column_counter_, text_index_;
  std::deque<Tracked> on_buffer_;
  std::vector<GlyphPass> passes_;
  bool stopped_ = false;
};

struct Word {
  std::string text;
  Clock arrived = 0, left = 0;
  bool breaks_before = false;  // a pause or the end of the text comes first
};

std::vector<Word> words_of(const std::vector<GlyphPass>& passes) {
  std::vector<Word> words;
  std::optional<Word> current;
  int blanks = 0;
  bool text_end = false;
  Clock last_arrival = 0;
  for (const GlyphPass& glyph : passes) {
    if (glyph.text_end || is_blank(glyph.ch)) {
      if (current) words.push_back(*std::exchange(current, std::nullopt));
      ++blanks;
      text_end = text_end || glyph.text_end;
      continue;
    }
    if (!current) {
      current.emplace();
      current->arrived = glyph.arrived;
      current->breaks_before = blanks >= blanks_of_a_pause || text_end ||
                               glyph.arrived >= last_arrival + still_of_a_pause;
      blanks = 0;
      text_end = false;
    }
    current->text += utf8_of(cp437_to_unicode(glyph.ch));
    current->left = std::max(current->left, glyph.left);
    last_arrival = glyph.arrived;
  }
  if (current) words.push_back(*current);
  return words;
}

bool ends_sentence(const std::string& word) {
  const char last = word.back();
  return last == '.' || last == '!' || last == '?' || last == ':' || last == ';';
}

// "..." or "--" alone reads as part of the words before it.
bool has_letters(const std::string& word) {
  return std::any_of(word.begin(), word.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
  });
}

}  // namespace

std::vector<Caption> show_captions(const ShowBlock& block, const HeadlessOptions& run) {
  Player player(block);
  GlyphFollower follower(player.block());
  prepare_run(player, {std::nullopt, run.key_times, run.run_limit}, &follower);
  player.run();
  follower.stop(player.now());

  // The longest cue: as many glyphs as the widest window the show starts with holds.
  const int window = std::min<int>(block.window_right(), screen_width) - block.window_left();
  const std::size_t longest = static_cast<std::size_t>(std::max(16, window / glyph_width));

  // Cues as runs of words: [first, last).
  const std::vector<Word> words = words_of(follower.passes());
  std::vector<std::pair<std::size_t, std::size_t>> cues;
  std::size_t length = 0;  // of the last cue's text
  for (std::size_t w = 0; w < words.size(); ++w) {
    const Word& word = words[w];
    const bool opens = cues.empty() || (has_letters(word.text) &&
                                        (word.breaks_before || ends_sentence(words[w - 1].text)));
    if (!opens && (length + 1 + word.text.size() <= longest || !has_letters(word.text))) {
      cues.back().second = w + 1;
      length += 1 + word.text.size();
      continue;
    }
    if (!opens) {
      // Too long: the words after the cue's last comma start the next cue with this one.
      auto& [first, last] = cues.back();
      std::size_t cut = last;
      while (cut > first + 1 && words[cut - 1].text.back() != ',') --cut;
      if (cut > first + 1 && cut < last) {
        cues.emplace_back(cut, w + 1);
        cues[cues.size() - 2].second = cut;
        length = 0;
        for (std::size_t k = cut; k <= w; ++k) length += (k > cut) + words[k].text.size();
        continue;
      }
    }
    cues.emplace_back(w, w + 1);
    length = word.text.size();
  }

  std::vector<Caption> captions;
  for (std::size_t c = 0; c < cues.size(); ++c) {
    const auto [first, last] = cues[c];
    Caption caption{words[first].arrived, 0, {}};
    Clock leaves = 0;
    for (std::size_t w = first; w < last; ++w) {
      caption.text += (w > first ? " " : "") + words[w].text;
      leaves = std::max(leaves, words[w].left);
    }
    if (c + 1 < cues.size()) leaves = std::min(leaves, words[cues[c + 1].first].arrived);
    caption.end = std::max(leaves, caption.start + 1);
    captions.push_back(std::move(caption));
  }
  return captions;
}

std::uint64_t caption_milliseconds(Clock t) {
  return static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(t) * 1000.0L / static_cast<long double>(second_cu)));
}

std::string webvtt_time(Clock t) {
  const std::uint64_t ms = caption_milliseconds(t);
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu",
                static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
}

std::string webvtt_cue_text(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

std::string webvtt_document(const std::vector<Caption>& captions) {
  std::string out = "WEBVTT\n";
  for (std::size_t i = 0; i < captions.size(); ++i) {
    out.append("\n").append(std::to_string(i + 1)).append("\n");
    out.append(webvtt_time(captions[i].start)).append(" --> ");
    out.append(webvtt_time(captions[i].end)).append("\n");
    out.append(webvtt_cue_text(captions[i].text)).append("\n");
  }
  return out;
}

}  // namespace marquee
