#include "web/web_session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "app/run_options.hpp"
#include "media/builtin_show.hpp"
#include "media/show_file.hpp"
#include "media/thumbnail.hpp"

namespace marquee {
namespace {

// A frame number from JavaScript; negative, NaN and huge values are clamped.
std::uint64_t frame_number(double frame) {
  if (!(frame > 0)) return 0;
  constexpr double last = static_cast<double>(never_cu / frame_cu - 1);
  return frame >= last ? static_cast<std::uint64_t>(last) : static_cast<std::uint64_t>(frame);
}

}  // namespace

WebSession::WebSession() {
  load_builtin();
}

WebSession::~WebSession() {
  player_.reset();
  close_trace();
}

// Runs `action`; an error it throws (the command line's OptionError or ShowFileError) becomes
// message() and false.
template <class Action>
bool WebSession::attempt(Action&& action) {
  try {
    message_.clear();
    action();
    return true;
  } catch (const std::runtime_error& error) {
    message_ = error.what();
    return false;
  }
}

bool WebSession::load(std::span<const std::uint8_t> bytes, const std::string& name) {
  return attempt([&] {
    LoadedShow loaded = parse_show(bytes, name);
    block_ = loaded.block;
    kind_ = loaded.kind;
    for (const std::string& warning : loaded.warnings) message_ += warning + "\n";
    keys_.clear();
  });
}

void WebSession::load_builtin() {
  block_ = make_builtin_show();
  kind_ = "built-in show";
  message_.clear();
  keys_.clear();
}

bool WebSession::set_field(std::string_view assignment) {
  return attempt([&] { apply_field_override(block_, assignment); });
}

bool WebSession::add_key_at(std::string_view seconds) {
  return attempt([&] {
    const Clock t = parse_seconds(seconds, "--key-at");
    keys_.insert(std::upper_bound(keys_.begin(), keys_.end(), t), t);
  });
}

bool WebSession::set_limit(std::string_view seconds) {
  return attempt([&] { limit_ = parse_seconds(seconds, "--max-seconds"); });
}

double WebSession::frame_at(std::string_view seconds) {
  double frame = -1;
  attempt([&] { frame = static_cast<double>(frame_index(parse_seconds(seconds, "--at"))); });
  return frame;
}

void WebSession::restart(double keep_keys_before, bool trace) {
  player_.reset();
  close_trace();
  fan_out_.reset();
  if (keep_keys_before >= 0) {
    const Clock end = retrace_start_cu(frame_number(keep_keys_before));
    keys_.erase(std::lower_bound(keys_.begin(), keys_.end(), end), keys_.end());
  }
  for (KeptDisplay& kept : displays_) kept.frame = ~std::uint64_t{0};
  presented_ = ~std::uint64_t{0};
  synth_.reset();

  player_ = std::make_unique<Player>(block_);
  Machine& pc = player_->machine();
  for (Clock t : keys_) pc.press_key_at(t);
  pc.set_run_limit(limit_);
  if (trace) {
    trace_file_ = open_memstream(&trace_data_, &trace_size_);
    if (!trace_file_) throw std::runtime_error("the trace: out of memory");
    trace_ = std::make_unique<TraceWriter>(trace_file_);
    fan_out_ = std::make_unique<ObserverFanOut>(std::vector<MachineObserver*>{this, trace_.get()});
    pc.set_observer(fan_out_.get());
  } else {
    pc.set_observer(this);
  }
}

void WebSession::close_trace() {
  trace_.reset();
  if (trace_file_) std::fclose(trace_file_);
  trace_file_ = nullptr;
  std::free(trace_data_);
  trace_data_ = nullptr;
  trace_size_ = 0;
}

std::string_view WebSession::trace_text() {
  if (!trace_) return {};
  trace_->flush();
  return {trace_data_, trace_size_};
}

void WebSession::advance(double frame, double keep_from) {
  if (!player_) restart(0, false);
  keep_from_ = frame_number(keep_from);
  const bool was_running = !player_->ended();
  player_->advance_to(retrace_start_cu(frame_number(frame)));
  keep_from_ = ~std::uint64_t{0};
  // The monitor goes on showing what the machine left on the display when the run ended.
  if (was_running && player_->ended()) {
    keep(frame_index(player_->now()) + 1, player_->machine());
  }
}

void WebSession::press_key() {
  if (!player_ || player_->ended()) return;
  keys_.push_back(player_->now());
  player_->press_key();
}

double WebSession::now_seconds() const {
  if (!player_) return 0;
  const Clock t = player_->now();
  return static_cast<double>(t / second_cu) +
         static_cast<double>(t % second_cu) / static_cast<double>(second_cu);
}

double WebSession::now_frame() const {
  return player_ ? static_cast<double>(frame_index(player_->now())) : 0;
}

int WebSession::ended() const {
  if (!player_ || !player_->ended()) return 0;
  return 1 + static_cast<int>(player_->ended()->why);
}

int WebSession::exit_code() const {
  return player_ && player_->ended() ? player_->ended()->exit_code : 0;
}

void WebSession::on_retrace_start(std::uint64_t k, const Machine& pc) {
  if (k >= keep_from_) keep(k, pc);
}

void WebSession::keep(std::uint64_t k, const Machine& pc) {
  KeptDisplay& kept = displays_[k % kept_displays];
  kept.frame = k;
  capture_display(pc.display(), kept.image);
}

bool WebSession::present(double frame) {
  const std::uint64_t k = frame_number(frame);
  const KeptDisplay* best = nullptr;
  for (const KeptDisplay& kept : displays_) {
    if (kept.frame <= k && (!best || kept.frame > best->frame)) best = &kept;
  }
  if (!best || best->frame == presented_) return false;
  const bool first = presented_ == ~std::uint64_t{0};
  presented_ = best->frame;
  const IndexedImage& image = best->image;
  // Most retraces change nothing on the screen: the page then uploads and draws nothing.
  if (!first && image.width == shown_.width && image.height == shown_.height &&
      image.palette == shown_.palette && image.pixels == shown_.pixels) {
    return false;
  }
  shown_.width = image.width;
  shown_.height = image.height;
  shown_.palette = image.palette;
  shown_.pixels.assign(image.pixels.begin(), image.pixels.end());
  return true;
}

const std::uint8_t* WebSession::poster(int width) {
  poster_ = show_thumbnail(block_, std::clamp(width, 8, 4096));
  return poster_.rgb.data();
}

void WebSession::start_sound(int sample_rate) {
  if (!player_) restart(0, false);
  SpeakerSynthOptions options;
  options.sample_rate = std::clamp(sample_rate, SpeakerSynth::min_sample_rate,
                                   SpeakerSynth::max_sample_rate);
  synth_.emplace(options);
  const Machine& pc = player_->machine();
  sound_base_ = pc.now();
  synth_->on_speaker_changed(0, pc.speaker_gate(), pc.speaker_divisor());
}

void WebSession::stop_sound() {
  synth_.reset();
}

std::size_t WebSession::render_sound() {
  if (!synth_ || !player_) return 0;
  const Clock until = player_->now() - sound_base_;
  const std::size_t n = player_->ended() ? synth_->render_to_end(until, pcm_)
                                         : synth_->render(until, pcm_);
  for (std::size_t i = 0; i < n; ++i) samples_[i] = static_cast<float>(pcm_[i]) / 32768.0f;
  return n;
}

void WebSession::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  if (synth_ && t >= sound_base_) synth_->on_speaker_changed(t - sound_base_, gate, divisor);
}

}  // namespace marquee
