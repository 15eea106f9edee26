/*
 * Drives a live session for a page that deals in plain numbers and strings. Edits to the show set
 * new_run_, and the next restart or seek then powers on afresh; without an edit, the run there is
 * started over with the keys it keeps. As the player runs, it calls back into this object, which
 * passes the events on to the kept displays, the trace and the speaker synth. present, trace_text
 * and render_sound read from these, so an advance has to come before there is anything new to
 * fetch.
 */
#include "web/web_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "app/run_options.hpp"
#include "archive/thumbnail.hpp"

namespace marquee {
namespace {

// A frame number from JavaScript; negative, NaN and huge values are clamped.
std::uint64_t frame_number(double frame) {
  // Written as a negation because every comparison with NaN is false: `frame <= 0` would let NaN
  // through to the cast. Fractions are cut off, so 7.9 gives frame 7.
  if (!(frame > 0)) return 0;
  constexpr double last = static_cast<double>(never_cu / frame_cu - 1);
  return frame >= last ? static_cast<std::uint64_t>(last) : static_cast<std::uint64_t>(frame);
}

}  // namespace

WebSession::WebSession() = default;

WebSession::~WebSession() {
  session_.end_run();  // the run's player goes before the trace it writes to
  close_trace();
}

// Runs `action`; an error it throws (the command line's OptionError or ShowFileError) becomes
// message() and false.
template <class Action>
bool WebSession::attempt(Action&& action) {
  try {
    // Cleared before the action, not after it, because load adds its warnings to message_ and
    // still succeeds.
    message_.clear();
    action();
    return true;
  } catch (const std::runtime_error& error) {
    message_ = error.what();
    return false;
  }
}

void WebSession::changed() {
  new_run_ = true;
}

bool WebSession::load(std::span<const std::uint8_t> bytes, const std::string& name) {
  return attempt([&] {
    session_.load(bytes, name);
    // Reached only when the load did not throw; after a failure the scripted keys and new_run_
    // stay as they were.
    session_.setup().key_times.clear();
    for (const std::string& warning : session_.warnings()) message_ += warning + "\n";
    changed();
  });
}

void WebSession::load_builtin() {
  session_.load_builtin();
  session_.setup().key_times.clear();
  message_.clear();
  changed();
}

bool WebSession::set_field(std::string_view assignment) {
  return attempt([&] {
    apply_field_override(session_.block(), assignment);
    changed();
  });
}

bool WebSession::add_key_at(std::string_view seconds) {
  return attempt([&] {
    const Clock t = parse_seconds(seconds, "--key-at");
    std::vector<Clock>& keys = session_.setup().key_times;
    // Keeps the times ascending, with duplicates: 2 s added to 1, 2 and 3 goes in after the 2
    // already there.
    keys.insert(std::upper_bound(keys.begin(), keys.end(), t), t);
    changed();
  });
}

bool WebSession::set_limit(std::string_view seconds) {
  return attempt([&] {
    session_.setup().run_limit = parse_seconds(seconds, "--max-seconds");
    changed();
  });
}

double WebSession::frame_at(std::string_view seconds) {
  double frame = -1;
  // The -1 stays when the text does not parse. As attempt clears message_, a successful query also
  // wipes load's warnings.
  attempt([&] { frame = static_cast<double>(frame_index(parse_seconds(seconds, "--at"))); });
  return frame;
}

// Whatever the run before kept goes: its displays, its sound, its trace.
void WebSession::before_power_on() {
  displays_.clear();
  presented_ = DisplayHistory::no_frame;
  pacer_.reset();
  synth_.reset();
  // Must come before open_memstream, which takes over trace_data_ and trace_size_; the old buffer
  // could no longer be freed.
  close_trace();
  if (!trace_wanted_) return;
  trace_file_ = open_memstream(&trace_data_, &trace_size_);
  if (!trace_file_) throw std::runtime_error("the trace: out of memory");
  trace_ = std::make_unique<TraceWriter>(trace_file_);
}

void WebSession::restart(double keep_keys_before, bool trace) {
  // Set first, since before_power_on reads it to decide whether to open a trace.
  trace_wanted_ = trace;
  if (new_run_ || !session_.running()) {
    new_run_ = false;
    before_power_on();
    session_.power_on(this, [this] { before_power_on(); });
    return;
  }
  // Negative means all keys and is tested here, because frame_number would turn -1 into 0 and so
  // keep none.
  session_.run().start_over(keep_keys_before < 0 ? frame_index(never_cu)
                                                 : frame_number(keep_keys_before));
}

bool WebSession::seek(double frame) {
  if (new_run_ || !session_.running()) {
    // The condition is the one restart tests, so this always powers on afresh and the frame passed
    // has no effect.
    restart(frame, trace_wanted_);
    return true;
  }
  return session_.run().prepare_go_to(frame_number(frame));
}

void WebSession::close_trace() {
  // The writer goes while its stream is still open, and the stream before the buffer, since fclose
  // may still write to it. With no trace open, each step does nothing.
  trace_.reset();
  if (trace_file_) std::fclose(trace_file_);
  trace_file_ = nullptr;
  std::free(trace_data_);
  trace_data_ = nullptr;
  trace_size_ = 0;
}

std::string_view WebSession::trace_text() {
  if (!trace_) return {};
  // A memory stream updates the pointer and size only on a flush or close. Later writes may move
  // the buffer, so the view holds only until then.
  trace_->flush();
  return {trace_data_, trace_size_};
}

void WebSession::advance(double frame, double keep_from) {
  if (!session_.running()) restart(0, false);
  Player& player = session_.player();
  keep_from_ = frame_number(keep_from);
  const bool was_running = !player.ended();
  player.advance_to(retrace_start_cu(frame_number(frame)));
  keep_from_ = DisplayHistory::no_frame;
  // The monitor goes on showing what the machine left on the display when the run ended.
  if (was_running && player.ended()) {
    // A run that ends within frame 120 has its last display kept as frame 121. was_running stops
    // later calls from adding it again.
    displays_.keep(frame_index(player.now()) + 1, player.machine());
  }
}

bool WebSession::press_key() {
  return session_.running() && session_.run().press_key();
}

double WebSession::now_seconds() const {
  if (!session_.running()) return 0;
  const Clock t = session_.player().now();
  // Whole seconds and remainder are converted separately, so a large clock value is not rounded to
  // a double's 53 bits before the division.
  return static_cast<double>(t / second_cu) +
         static_cast<double>(t % second_cu) / static_cast<double>(second_cu);
}

double WebSession::now_frame() const {
  return session_.running() ? static_cast<double>(frame_index(session_.player().now())) : 0;
}

int WebSession::ended() const {
  if (!session_.running() || !session_.player().ended()) return 0;
  return 1 + static_cast<int>(session_.player().ended()->why);
}

int WebSession::exit_code() const {
  return ended() ? session_.player().ended()->exit_code : 0;
}

int WebSession::key_down(std::string_view code, int modifiers, bool repeat) {
  const KeyModifiers held{.alt = (modifiers & 1) != 0, .ctrl = (modifiers & 2) != 0};
  return static_cast<int>(session_.key_down(key_usage_of_code(code), held, repeat));
}

int WebSession::key_up(std::string_view code) {
  return static_cast<int>(session_.key_up(key_usage_of_code(code)));
}

int WebSession::control(int input) {
  // Anything out of range counts as a keystroke, including the -1 of mq_control_input, which
  // callers must hold back.
  if (input < 0 || input > static_cast<int>(ControlInput::step_button)) input = 0;
  // Whether the keystroke was buffered shows only in the count of pressed keys growing across the
  // call.
  const std::size_t keys_before = session_.running() ? session_.run().pressed_keys().size() : 0;
  // A stepped frame's display is kept, for the page to present.
  keep_from_ = 0;
  const ControlStep step = session_.control(static_cast<ControlInput>(input));
  keep_from_ = DisplayHistory::no_frame;
  const bool buffered = session_.running() && session_.run().pressed_keys().size() > keys_before;
  return (step.state == PlayState::playing ? control_playing : 0) |
         (step.save_screenshot ? control_screenshot : 0) | (step.step_frame ? control_stepped : 0) |
         (buffered ? control_buffered : 0);
}

void WebSession::set_paused(bool paused) {
  session_.set_state(paused ? PlayState::paused : PlayState::playing);
}

void WebSession::on_retrace_start(std::uint64_t k, const Machine& pc) {
  if (k >= keep_from_) displays_.keep(k, pc);
}

void WebSession::on_mode_set(Clock t, VideoMode mode) {
  if (trace_) trace_->on_mode_set(t, mode);
}

void WebSession::on_wait_returned(Clock t, const Machine& pc) {
  if (trace_) trace_->on_wait_returned(t, pc);
}

void WebSession::on_key_consumed(Clock t) {
  if (trace_) trace_->on_key_consumed(t);
}

void WebSession::on_terminated(Clock t, std::uint8_t code) {
  if (trace_) trace_->on_terminated(t, code);
}

double WebSession::frame_due(double wall_ms) {
  // NaN, negative and beyond any page's lifetime (the nanoseconds would not fit): 0.
  const double ms = wall_ms > 0 && wall_ms < 9e12 ? wall_ms : 0;
  // The bound of 9e12 ms gives 9e18 ns, just under the 9.22e18 an int64 holds.
  const auto now_ns = static_cast<std::int64_t>(ms * 1e6);
  const std::uint64_t shown = presented_ == DisplayHistory::no_frame ? 0 : presented_;
  if (!pacer_) pacer_.emplace(now_ns, shown);
  return static_cast<double>(pacer_->frame_due(now_ns, shown));
}

bool WebSession::present(double frame) {
  std::uint64_t shown = 0;
  const IndexedImage* image = displays_.latest_at(frame_number(frame), shown);
  if (!image || shown == presented_) return false;
  // A new power-on resets presented_ but leaves shown_ alone, so the first display is reported
  // even if it equals the previous run's last picture.
  const bool first = presented_ == DisplayHistory::no_frame;
  presented_ = shown;
  // Most retraces change nothing on the screen: the page then uploads and draws nothing.
  if (!first && image->width == shown_.width && image->height == shown_.height &&
      image->palette == shown_.palette && image->pixels == shown_.pixels) {
    return false;
  }
  // A copy, so the picture handed to the page outlives displays_.clear().
  shown_.width = image->width;
  shown_.height = image->height;
  shown_.palette = image->palette;
  shown_.pixels.assign(image->pixels.begin(), image->pixels.end());
  return true;
}

const std::uint8_t* WebSession::poster(int width) {
  // Kept in a member because the caller gets a bare pointer, which the next poster replaces. A
  // width of 0 becomes 8.
  poster_ = show_thumbnail(session_.block(), std::clamp(width, 8, 4096));
  return poster_.rgb.data();
}

void WebSession::start_sound(int sample_rate) {
  if (!session_.running()) restart(0, false);
  SpeakerSynthOptions options;
  options.sample_rate =
      std::clamp(sample_rate, SpeakerSynth::min_sample_rate, SpeakerSynth::max_sample_rate);
  synth_.emplace(options);
  const Machine& pc = session_.player().machine();
  sound_base_ = pc.now();
  // The synth hears only of changes, so a tone already sounding must be given to it as its state
  // at time 0.
  synth_->on_speaker_changed(0, pc.speaker_gate(), pc.speaker_divisor());
}

void WebSession::stop_sound() {
  synth_.reset();
}

std::size_t WebSession::render_sound() {
  if (!synth_ || !session_.running()) return 0;
  const Player& player = session_.player();
  const Clock until = player.now() - sound_base_;
  const std::size_t n =
      player.ended() ? synth_->render_to_end(until, pcm_) : synth_->render(until, pcm_);
  // Scales to -1.0 up to just below 1.0: 16384 becomes 0.5.
  for (std::size_t i = 0; i < n; ++i) samples_[i] = static_cast<float>(pcm_[i]) / 32768.0f;
  return n;
}

void WebSession::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  if (trace_) trace_->on_speaker_changed(t, gate, divisor);
  // Synth time counts from sound_base_: with a base of 1000, a change at 1300 arrives as 300, and
  // earlier ones are dropped.
  if (synth_ && t >= sound_base_) synth_->on_speaker_changed(t - sound_base_, gate, divisor);
}

}  // namespace marquee
