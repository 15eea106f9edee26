#include "libretro/show_core.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>

#include "kit/message_line.hpp"
#include "kit/trace_writer.hpp"     // fnv1a64
#include "player/run_sequence.hpp"  // the effects' names

namespace marquee {
namespace {

constexpr const char* message_prefix = "core";  // "marquee core: ..."

// ---- core options ------------------------------------------------------------------------
template <std::size_t N>
std::optional<std::uint8_t> effect_number(const char* value,
                                          const std::array<std::string_view, N>& names) {
  if (!value) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == value) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;  // the show's own, or a value of another version of the core
}

// "Description; the show's own|name|name|...": the effects by the names that show.toml and
// `marquee info` give them.
template <std::size_t N>
std::string effect_option(std::string_view description,
                          const std::array<std::string_view, N>& names) {
  std::string value = std::string(description) + "; the show's own";
  for (std::string_view name : names) value.append("|").append(name);
  return value;
}

// ---- keys ------------------------------------------------------------------------------------
// The front end's keycodes as the keys of the PC keyboard they stand for (USB HID usages, which
// the session's key rule takes). Printable keycodes are the characters the keys print, shifted
// or not, so each maps to the key that prints it on a US keyboard.
struct KeyCode {
  unsigned code;  // a RETROK_ code, or the character
  KeyUsage key;
};

namespace key = key_usage;
constexpr KeyCode character_keys[] = {
    {'!', key::digit_1},       {'@', key::digit_1 + 1},  {'#', key::digit_1 + 2},
    {'$', key::digit_1 + 3},   {'%', key::digit_1 + 4},  {'^', key::digit_1 + 5},
    {'&', key::digit_1 + 6},   {'*', key::digit_1 + 7},  {'(', key::digit_1 + 8},
    {')', key::digit_0},       {'0', key::digit_0},      {'-', key::minus},
    {'_', key::minus},         {'=', key::equal},        {'+', key::equal},
    {'[', key::bracket_left},  {'{', key::bracket_left}, {']', key::bracket_right},
    {'}', key::bracket_right}, {'\\', key::backslash},   {'|', key::backslash},
    {';', key::semicolon},     {':', key::semicolon},    {'\'', key::quote},
    {'"', key::quote},         {'`', key::backquote},    {'~', key::backquote},
    {',', key::comma},         {'<', key::comma},        {'.', key::period},
    {'>', key::period},        {'/', key::slash},        {'?', key::slash},
};

constexpr KeyCode named_keys[] = {
    {RETROK_RETURN, key::enter},
    {RETROK_ESCAPE, key::escape},
    {RETROK_BACKSPACE, key::backspace},
    {RETROK_TAB, key::tab},
    {RETROK_SPACE, key::space},
    {RETROK_CAPSLOCK, key::caps_lock},
    {RETROK_PRINT, key::print_screen},
    {RETROK_SYSREQ, key::print_screen},  // Alt+Print Screen
    {RETROK_SCROLLOCK, key::scroll_lock},
    {RETROK_PAUSE, key::pause},
    {RETROK_BREAK, key::pause},  // Ctrl+Pause
    {RETROK_INSERT, key::insert},
    {RETROK_HOME, key::home},
    {RETROK_PAGEUP, key::page_up},
    {RETROK_DELETE, key::delete_forward},
    {RETROK_END, key::end},
    {RETROK_PAGEDOWN, key::page_down},
    {RETROK_RIGHT, key::arrow_right},
    {RETROK_LEFT, key::arrow_left},
    {RETROK_DOWN, key::arrow_down},
    {RETROK_UP, key::arrow_up},
    {RETROK_NUMLOCK, key::num_lock},
    {RETROK_KP_DIVIDE, key::keypad_divide},
    {RETROK_KP_MULTIPLY, key::keypad_multiply},
    {RETROK_KP_MINUS, key::keypad_subtract},
    {RETROK_KP_PLUS, key::keypad_add},
    {RETROK_KP_ENTER, key::keypad_enter},
    {RETROK_KP0, key::keypad_0},
    {RETROK_KP_PERIOD, key::keypad_point},
    {RETROK_CLEAR, key::keypad_1 + 4},  // the keypad's 5 without Num Lock
    {RETROK_OEM_102, key::non_us_backslash},
    {RETROK_MENU, key::menu},
    {RETROK_COMPOSE, key::menu},
    {RETROK_LCTRL, key::left_ctrl},
    {RETROK_LSHIFT, key::left_shift},
    {RETROK_LALT, key::left_alt},
    {RETROK_LSUPER, key::left_gui},
    {RETROK_LMETA, key::left_gui},
    {RETROK_RCTRL, key::right_ctrl},
    {RETROK_RSHIFT, key::right_shift},
    {RETROK_RALT, key::right_alt},
    {RETROK_MODE, key::right_alt},  // AltGr
    {RETROK_RSUPER, key::right_gui},
    {RETROK_RMETA, key::right_gui},
};

}  // namespace

KeyUsage usage_of_retro_key(unsigned code) {
  if (code >= 'a' && code <= 'z') return static_cast<KeyUsage>(key::a + (code - 'a'));
  if (code >= 'A' && code <= 'Z') return static_cast<KeyUsage>(key::a + (code - 'A'));
  if (code >= '1' && code <= '9') return static_cast<KeyUsage>(key::digit_1 + (code - '1'));
  if (code >= RETROK_KP0 + 1 && code <= RETROK_KP9)
    return static_cast<KeyUsage>(key::keypad_1 + (code - RETROK_KP0 - 1));
  if (code >= RETROK_F1 && code <= RETROK_F12)
    return static_cast<KeyUsage>(key::f1 + (code - RETROK_F1));
  const bool character = code > RETROK_SPACE && code < RETROK_DELETE;
  for (const KeyCode& k : character ? std::span<const KeyCode>(character_keys)
                                    : std::span<const KeyCode>(named_keys)) {
    if (k.code == code) return k.key;
  }
  // F13 and on, Help, Power, Euro, Undo, the keypad's =: keys the PC keyboard did not have.
  return key::none;
}

namespace {

// ---- save states -----------------------------------------------------------------------------
constexpr std::uint8_t state_magic[4] = {'M', 'Q', 'S', 'T'};
constexpr std::uint32_t state_version = 1;

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | at[i];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | at[i];
  return v;
}
// magic, version, digest, frames, key count, the keys.
constexpr std::size_t keys_offset = 4 + 4 + 8 + 8 + 8;
static_assert(keys_offset + 8 * ShowCore::max_keys_per_run == ShowCore::state_size);

// A frame's worth of sound at the highest rate, with room for the settling after the end.
constexpr std::size_t stereo_capacity = 2 * 4096;

}  // namespace

std::span<const retro_variable> core_option_definitions() {
  // Built once, and constant from then on: the front end may keep the pointers.
  struct Definitions {
    std::string opening = effect_option("Opening effect", opening_effect_names);
    std::string entrance = effect_option("Entrance effect", wipe_effect_names);
    std::string exit = effect_option("Exit effect", wipe_effect_names);
    std::array<retro_variable, 8> list = {{
        {"marquee_opening_effect", opening.c_str()},
        {"marquee_entrance_effect", entrance.c_str()},
        {"marquee_exit_effect", exit.c_str()},
        {"marquee_keys", "Keys and buttons; end the show|are ignored (kiosk)"},
        {"marquee_at_end", "When the show has ended; close|start it again"},
        {"marquee_sample_rate", "Sample rate (Hz); 48000|44100"},
        {"marquee_speaker", "Speaker; ideal|PC case speaker cone"},
        {nullptr, nullptr},
    }};
  };
  static const Definitions definitions;
  return definitions.list;
}

ShowCore::ShowCore(const FrontEnd& front_end) : front_end_(front_end) {
  if (front_end_.environment) {
    bool dupe = false;
    can_dupe_ = front_end_.environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &dupe) && dupe;
  }
  stereo_.reserve(stereo_capacity);
  xrgb_.reserve(720 * 400);
}

ShowCore::~ShowCore() = default;

void ShowCore::log(retro_log_level level, const std::string& text) const {
  const std::string line = message_line(message_prefix, text);
  if (front_end_.log) {
    front_end_.log(level, "%s\n", line.c_str());
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

CoreSettings ShowCore::read_settings() const {
  CoreSettings settings;
  if (!front_end_.environment) return settings;
  const auto value = [&](const char* key) -> const char* {
    retro_variable variable{key, nullptr};
    return front_end_.environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable) ? variable.value
                                                                             : nullptr;
  };
  const auto is = [](const char* v, std::string_view what) { return v && what == v; };
  settings.opening_effect = effect_number(value("marquee_opening_effect"), opening_effect_names);
  settings.entrance_effect = effect_number(value("marquee_entrance_effect"), wipe_effect_names);
  settings.exit_effect = effect_number(value("marquee_exit_effect"), wipe_effect_names);
  settings.keys_end_show = !is(value("marquee_keys"), "are ignored (kiosk)");
  settings.restart_at_end = is(value("marquee_at_end"), "start it again");
  settings.sample_rate = is(value("marquee_sample_rate"), "44100") ? 44'100 : 48'000;
  settings.speaker_cone = is(value("marquee_speaker"), "PC case speaker cone");
  return settings;
}

bool ShowCore::load(const retro_game_info* game) {
  try {
    if (!game || (!game->data && !game->path)) {
      session_.load_builtin();
    } else if (game->data) {
      session_.load({static_cast<const std::uint8_t*>(game->data), game->size},
                    game->path ? game->path : "the content");
    } else {
      session_.load_file(game->path);
    }
  } catch (const std::exception& error) {
    log(RETRO_LOG_ERROR, error.what());
    return false;
  }
  for (const std::string& warning : session_.warnings()) log(RETRO_LOG_WARN, "warning: " + warning);
  show_ = session_.block();
  if (front_end_.environment) {
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!front_end_.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
      log(RETRO_LOG_ERROR, "the front end does not take XRGB8888 pictures");
      return false;
    }
  }
  settings_ = read_settings();
  loaded_ = true;
  power_on({});
  return true;
}

retro_system_av_info ShowCore::av_info() const {
  retro_system_av_info info{};
  // The shows spend their time in mode 13h; the text screens before and after are 720 x 400.
  info.geometry.base_width = geometry_width_ ? static_cast<unsigned>(geometry_width_) : 320;
  info.geometry.base_height = geometry_height_ ? static_cast<unsigned>(geometry_height_) : 200;
  info.geometry.max_width = 720;
  info.geometry.max_height = 400;
  info.geometry.aspect_ratio = 4.0f / 3.0f;
  // 800 dots x 449 lines at 25.175 MHz in both modes: 70.086 frames a second.
  info.timing.fps = static_cast<double>(second_cu) / static_cast<double>(frame_cu);
  info.timing.sample_rate = settings_.sample_rate;
  return info;
}

void ShowCore::apply_settings(const CoreSettings& settings) {
  const bool restart = settings.opening_effect != settings_.opening_effect ||
                       settings.entrance_effect != settings_.entrance_effect ||
                       settings.exit_effect != settings_.exit_effect ||
                       settings.sample_rate != settings_.sample_rate ||
                       settings.speaker_cone != settings_.speaker_cone;
  const bool new_rate = settings.sample_rate != settings_.sample_rate;
  settings_ = settings;
  if (!restart) return;
  if (new_rate && front_end_.environment) {
    retro_system_av_info info = av_info();
    front_end_.environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &info);
  }
  power_on({});
}

void ShowCore::power_on(const std::vector<Clock>& keys) {
  // The show as it runs: the core options are field overrides, as --set on the command line.
  ShowBlock& block = session_.block();
  block = show_;
  if (settings_.opening_effect) block.opening_effect() = *settings_.opening_effect;
  if (settings_.entrance_effect) block.entrance_effect() = *settings_.entrance_effect;
  if (settings_.exit_effect) block.exit_effect() = *settings_.exit_effect;
  digest_ = fnv1a64(block.image());
  SpeakerSynthOptions sound;  // the volume of `marquee wav`
  sound.sample_rate = settings_.sample_rate;
  sound.speaker_cone = settings_.speaker_cone;
  synth_.emplace(sound);
  session_.setup().key_times = keys;
  session_.set_state(PlayState::playing);
  frames_ = 0;
  ended_at_ = 0;
  shutdown_asked_ = false;
  for (Capture& capture : captures_) capture.retrace = ~std::uint64_t{0};
  shown_valid_ = false;  // the next picture goes to the front end whatever it shows
  wanted_retrace_ = 0;
  input_count_ = 0;
  session_.power_on(this);
}

void ShowCore::reset() {
  if (loaded_) power_on({});
}

void ShowCore::key_event(bool down, unsigned keycode, std::uint16_t modifiers) {
  const KeyUsage key = usage_of_retro_key(keycode);
  if (key == key_usage::none) return;
  const KeyModifiers held{(modifiers & RETROKMOD_ALT) != 0,
                          (modifiers & RETROKMOD_CTRL) != 0 || keycode == RETROK_BREAK};
  // The front end reports no auto-repeat of its own; each press is one.
  const KeyAction action = down ? session_.key_down(key, held, false) : session_.key_up(key);
  const std::optional<ControlInput> input = LiveSession::control_input(action);
  // Print Screen is the front end's to take; the BIOS would print the screen.
  if (!input || *input == ControlInput::print_screen_key) return;
  if (input_count_ < inputs_.size()) inputs_[input_count_++] = *input;
}

std::size_t ShowCore::keys_of_run() const {
  return session_.setup().key_times.size() + session_.run().pressed_keys().size();
}

void ShowCore::take_inputs() {
  const std::size_t from_keyboard = input_count_;
  if (front_end_.input_state) {
    for (unsigned port = 0; port < pad_held_.size(); ++port) {
      std::uint16_t held = 0;
      for (unsigned id = RETRO_DEVICE_ID_JOYPAD_B; id <= RETRO_DEVICE_ID_JOYPAD_R3; ++id) {
        if (front_end_.input_state(port, RETRO_DEVICE_JOYPAD, 0, id)) held |= 1u << id;
      }
      const auto pressed = static_cast<std::uint16_t>(held & ~pad_held_[port]);
      pad_held_[port] = held;
      // A keyboard key that the front end also maps to a pad button is one keystroke, not two.
      for (int n = std::popcount(pressed); n > 0 && from_keyboard == 0; --n) {
        if (input_count_ < inputs_.size()) inputs_[input_count_++] = ControlInput::keystroke;
      }
    }
  }
  const std::size_t count = std::exchange(input_count_, 0);
  if (!settings_.keys_end_show || session_.player().ended()) return;
  for (std::size_t i = 0; i < count; ++i) {
    // A save state holds so many keys; the BIOS buffer and the show's end come long before.
    if (inputs_[i] == ControlInput::keystroke && keys_of_run() >= max_keys_per_run) continue;
    session_.control(inputs_[i]);  // buffered, or the pause rule's
  }
}

void ShowCore::on_retrace_start(std::uint64_t k, const Machine& pc) {
  if (k < wanted_retrace_) return;
  Capture& capture = captures_[k % captures_.size()];
  capture_display(pc.display(), capture.image);
  capture.retrace = k;
}

void ShowCore::on_speaker_changed(Clock t, std::uint8_t gate, std::uint16_t divisor) {
  // What the events so far settle goes out first, which keeps the synthesiser's queue short
  // however long a replay runs.
  pump_sound(t, false);
  synth_->on_speaker_changed(t, gate, divisor);
}

void ShowCore::on_terminated(Clock t, std::uint8_t) {
  ended_at_ = t;
}

void ShowCore::pump_sound(Clock until, bool to_end) {
  for (;;) {
    const std::size_t n =
        to_end ? synth_->render_to_end(until, mono_) : synth_->render(until, mono_);
    if (!replaying_) {
      if (stereo_.size() + 2 * n > stereo_capacity) hand_over_sound(0, false);
      for (std::size_t i = 0; i < n; ++i) {
        stereo_.push_back(mono_[i]);
        stereo_.push_back(mono_[i]);
      }
    }
    if (n < mono_.size()) return;
  }
}

// Gives the front end the stereo samples gathered (until == 0: only those).
void ShowCore::hand_over_sound(Clock until, bool to_end) {
  if (until) pump_sound(until, to_end);
  if (front_end_.audio_batch) {
    std::size_t done = 0;
    const std::size_t frames = stereo_.size() / 2;
    // A front end may take a batch in parts; one that takes nothing gets no more this frame.
    while (done < frames) {
      const std::size_t taken = front_end_.audio_batch(stereo_.data() + 2 * done, frames - done);
      if (taken == 0) break;
      done += std::min(taken, frames - done);
    }
  }
  stereo_.clear();
}

void ShowCore::present_picture() {
  if (!front_end_.video) return;
  Capture& capture = captures_[frames_ % captures_.size()];
  if (capture.retrace != frames_ || session_.player().ended()) {
    // The run ended inside the frame: what the monitor shows now.
    capture_display(session_.player().machine().display(), capture.image);
  }
  capture.retrace = ~std::uint64_t{0};
  const IndexedImage& image = capture.image;
  const bool same = shown_valid_ && image.width == shown_image_.width &&
                    image.height == shown_image_.height && image.palette == shown_image_.palette &&
                    image.pixels == shown_image_.pixels;
  if (same && can_dupe_) {
    front_end_.video(nullptr, static_cast<unsigned>(image.width),
                     static_cast<unsigned>(image.height), 0);
    return;
  }
  if (!same) {
    std::swap(capture.image, shown_image_);
    shown_valid_ = true;
    const IndexedImage& shown = shown_image_;
    const XrgbPalette colours = xrgb_palette(shown.palette);
    xrgb_.resize(shown.pixels.size());
    std::transform(shown.pixels.begin(), shown.pixels.end(), xrgb_.begin(),
                   [&](std::uint8_t index) { return colours[index]; });
    if (shown.width != geometry_width_ || shown.height != geometry_height_) {
      geometry_width_ = shown.width;
      geometry_height_ = shown.height;
      if (front_end_.environment) {
        retro_game_geometry geometry = av_info().geometry;
        front_end_.environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
      }
    }
  }
  front_end_.video(xrgb_.data(), static_cast<unsigned>(shown_image_.width),
                   static_cast<unsigned>(shown_image_.height),
                   static_cast<std::size_t>(shown_image_.width) * sizeof(std::uint32_t));
}

// The picture on show once more, when no frame was run.
void ShowCore::present_again() {
  if (!front_end_.video || !shown_valid_) return;
  front_end_.video(can_dupe_ ? nullptr : xrgb_.data(), static_cast<unsigned>(shown_image_.width),
                   static_cast<unsigned>(shown_image_.height),
                   static_cast<std::size_t>(shown_image_.width) * sizeof(std::uint32_t));
}

void ShowCore::run() {
  if (!loaded_) return;
  bool options_changed = false;
  if (front_end_.environment &&
      front_end_.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &options_changed) &&
      options_changed) {
    apply_settings(read_settings());
  }
  if (front_end_.input_poll) front_end_.input_poll();
  take_inputs();

  if (session_.player().ended()) {
    // A front end that did not close the content goes on showing the end.
    present_picture();
    return;
  }
  if (session_.state() == PlayState::paused) {
    // Pause holds the PC, picture and sound, until the next keystroke; the front end gets the
    // silence of a frame, to keep its pace.
    present_again();
    const std::uint64_t k = frames_;
    const auto samples =
        SpeakerSynth::samples_before(retrace_start_cu(k + 1), settings_.sample_rate) -
        SpeakerSynth::samples_before(retrace_start_cu(k), settings_.sample_rate);
    stereo_.assign(static_cast<std::size_t>(2 * samples), 0);
    hand_over_sound(0, false);
    return;
  }
  wanted_retrace_ = frames_ + 1;
  session_.player().advance_to(retrace_start_cu(wanted_retrace_));
  ++frames_;
  present_picture();
  if (!session_.player().ended()) {
    hand_over_sound(retrace_start_cu(frames_), false);
    return;
  }
  // The sound as `marquee wav` ends it: the show's exit plus the moment the band-limited
  // switch-off of the speaker needs to settle.
  const Clock settle_cu = static_cast<Clock>(2 * SpeakerSynth::kernel_half_width) * second_cu /
                          static_cast<Clock>(settings_.sample_rate);
  hand_over_sound(ended_at_ + settle_cu, true);
  if (settings_.restart_at_end) {
    power_on({});
  } else if (!shutdown_asked_ && front_end_.environment) {
    shutdown_asked_ = true;
    front_end_.environment(RETRO_ENVIRONMENT_SHUTDOWN, nullptr);
  }
}

bool ShowCore::save_state(std::span<std::uint8_t> out) const {
  if (!loaded_ || out.size() < state_size) return false;
  if (frames_ > max_state_frames) {
    if (!told_run_too_long_) {
      told_run_too_long_ = true;
      log(RETRO_LOG_WARN,
          "no save states after 24 hours of a run: loading one would replay it for too long");
    }
    return false;
  }
  std::uint8_t* at = out.data();
  std::fill(at, at + state_size, std::uint8_t{0});
  std::memcpy(at, state_magic, 4);
  put_u32(at + 4, state_version);
  put_u64(at + 8, digest_);
  put_u64(at + 16, frames_);
  // The keys the run started with (a state's) and those pressed since, in order.
  put_u32(at + 24, static_cast<std::uint32_t>(keys_of_run()));
  std::uint8_t* key = at + keys_offset;
  for (Clock t : session_.setup().key_times) put_u64(std::exchange(key, key + 8), t);
  for (Clock t : session_.run().pressed_keys()) put_u64(std::exchange(key, key + 8), t);
  return true;
}

bool ShowCore::load_state(std::span<const std::uint8_t> in) {
  if (!loaded_) return false;
  const std::uint8_t* at = in.data();
  if (in.size() < state_size || std::memcmp(at, state_magic, 4) != 0 ||
      get_u32(at + 4) != state_version) {
    log(RETRO_LOG_ERROR, "not a save state of this core");
    return false;
  }
  if (get_u64(at + 8) != digest_) {
    log(RETRO_LOG_ERROR,
        "the save state is of another show, or of this one with other effect options");
    return false;
  }
  const std::uint64_t frames = get_u64(at + 16);
  const std::uint32_t count = get_u32(at + 24);
  // A state the core did not write could ask for a replay of years, or keys out of order.
  if (frames > max_state_frames) {
    log(RETRO_LOG_ERROR,
        "the save state is of a run longer than 24 hours, whose replay would take too long");
    return false;
  }
  if (count > max_keys_per_run) {
    log(RETRO_LOG_ERROR, "the save state is damaged");
    return false;
  }
  std::vector<Clock> keys(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    keys[i] = get_u64(at + keys_offset + 8 * i);
    if ((i > 0 && keys[i] < keys[i - 1]) || keys[i] > retrace_start_cu(frames + 1)) {
      log(RETRO_LOG_ERROR, "the save state is damaged");
      return false;
    }
  }
  power_on(keys);
  replaying_ = true;
  wanted_retrace_ = frames;
  session_.go_to(frames);
  frames_ = frames;
  if (!session_.player().ended()) pump_sound(retrace_start_cu(frames), false);
  replaying_ = false;
  return true;
}

}  // namespace marquee
