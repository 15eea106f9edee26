#include "libretro/show_core.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>

#include "kit/message_line.hpp"
#include "kit/trace_writer.hpp"  // fnv1a64
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"

namespace marquee {
namespace {

constexpr const char* message_prefix = "core";  // "marquee core: ..."

// ---- core options ------------------------------------------------------------------------
// The effects by the names show.toml gives them (docs/show-folder.md).
#define MARQUEE_WIPES                                                               \
  "wipe_instant|wipe_rows_bottom_up|wipe_rows_top_down|wipe_columns_right_to_left|" \
  "wipe_columns_left_to_right|wipe_rows_to_middle|wipe_rows_from_middle|"           \
  "wipe_columns_to_centre|wipe_columns_from_centre|fade_in|fade_out_animated"
constexpr std::string_view wipe_names[] = {"wipe_instant",
                                           "wipe_rows_bottom_up",
                                           "wipe_rows_top_down",
                                           "wipe_columns_right_to_left",
                                           "wipe_columns_left_to_right",
                                           "wipe_rows_to_middle",
                                           "wipe_rows_from_middle",
                                           "wipe_columns_to_centre",
                                           "wipe_columns_from_centre",
                                           "fade_in",
                                           "fade_out_animated"};
constexpr std::string_view opening_names[] = {"opening_none", "fade_text_to_black",
                                              "slide_glyphs_right", "slide_glyphs_left"};
constexpr std::string_view show_own = "the show's own";

constexpr retro_variable option_definitions[] = {
    {"marquee_opening_effect",
     "Opening effect; the show's own|opening_none|fade_text_to_black|slide_glyphs_right|"
     "slide_glyphs_left"},
    {"marquee_entrance_effect", "Entrance effect; the show's own|" MARQUEE_WIPES},
    {"marquee_exit_effect", "Exit effect; the show's own|" MARQUEE_WIPES},
    {"marquee_keys", "Keys and buttons; end the show|are ignored (kiosk)"},
    {"marquee_at_end", "When the show has ended; close|start it again"},
    {"marquee_sample_rate", "Sound sample rate (starts the show again); 48000|44100"},
    {"marquee_speaker", "Speaker (starts the show again); ideal|PC case speaker cone"},
    {nullptr, nullptr}};
#undef MARQUEE_WIPES

template <std::size_t N>
std::optional<std::uint8_t> effect_number(const char* value, const std::string_view (&names)[N]) {
  if (!value) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == value) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;  // the show's own, or a value of another version of the core
}

// ---- the key rule ----------------------------------------------------------------------------
// Which keys of the keyboard callback the BIOS turns into a buffered keystroke: the PC
// keyboard's character, editing, cursor, function and keypad keys. Shift, Ctrl, Alt, the lock
// keys, the system and menu keys only change state or call the BIOS's own services; Pause holds
// the PC (the front end has a pause of its own) and Ctrl+Break buffers an empty keystroke.
bool makes_keystroke(unsigned keycode, std::uint16_t modifiers) {
  if (keycode >= RETROK_SPACE && keycode < RETROK_DELETE) return true;  // the character keys
  switch (keycode) {
    case RETROK_BACKSPACE:
    case RETROK_TAB:
    case RETROK_CLEAR:  // the keypad's 5 without Num Lock
    case RETROK_RETURN:
    case RETROK_ESCAPE:
    case RETROK_DELETE:
    case RETROK_OEM_102:  // the 102nd key of European keyboards
      return true;
    case RETROK_PAUSE:
      return (modifiers & RETROKMOD_CTRL) != 0;
    case RETROK_BREAK:
      return true;
    default:
      break;
  }
  if (keycode >= RETROK_KP0 && keycode <= RETROK_KP_EQUALS) return true;
  if (keycode >= RETROK_UP && keycode <= RETROK_PAGEDOWN) return true;
  return keycode >= RETROK_F1 && keycode <= RETROK_F12;
}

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
  return option_definitions;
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
  settings.opening_effect = effect_number(value("marquee_opening_effect"), opening_names);
  settings.entrance_effect = effect_number(value("marquee_entrance_effect"), wipe_names);
  settings.exit_effect = effect_number(value("marquee_exit_effect"), wipe_names);
  settings.keys_end_show = !is(value("marquee_keys"), "are ignored (kiosk)");
  settings.restart_at_end = is(value("marquee_at_end"), "start it again");
  settings.sample_rate = is(value("marquee_sample_rate"), "44100") ? 44'100 : 48'000;
  settings.speaker_cone = is(value("marquee_speaker"), "PC case speaker cone");
  return settings;
}

ShowBlock ShowCore::block_as_run() const {
  ShowBlock block = show_;
  if (settings_.opening_effect) block.opening_effect() = *settings_.opening_effect;
  if (settings_.entrance_effect) block.entrance_effect() = *settings_.entrance_effect;
  if (settings_.exit_effect) block.exit_effect() = *settings_.exit_effect;
  return block;
}

bool ShowCore::load(const retro_game_info* game) {
  try {
    if (!game || (!game->data && !game->path)) {
      show_ = make_builtin_show();
    } else {
      const std::string name = game->path ? std::string(game->path) : std::string("the content");
      LoadedShow loaded =
          game->data
              ? parse_show(std::span(static_cast<const std::uint8_t*>(game->data), game->size),
                           name)
              : load_show_file(game->path);
      for (const std::string& warning : loaded.warnings) log(RETRO_LOG_WARN, "warning: " + warning);
      show_ = loaded.block;
    }
  } catch (const std::exception& error) {
    log(RETRO_LOG_ERROR, error.what());
    return false;
  }
  if (front_end_.environment) {
    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!front_end_.environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
      log(RETRO_LOG_ERROR, "the front end does not take XRGB8888 pictures");
      return false;
    }
  }
  settings_ = read_settings();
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
  player_.reset();  // its routine's frames go before a new machine takes their place
  const ShowBlock block = block_as_run();
  digest_ = fnv1a64(block.image());
  synth_.emplace(SpeakerSynthOptions{settings_.sample_rate, 0.5, settings_.speaker_cone});
  player_ = std::make_unique<Player>(block);
  keys_ = keys;
  for (Clock t : keys_) player_->machine().press_key_at(t);
  frames_ = 0;
  ended_at_ = 0;
  shutdown_asked_ = false;
  for (Capture& capture : captures_) capture.retrace = ~std::uint64_t{0};
  shown_valid_ = false;  // the next picture goes to the front end whatever it shows
  wanted_retrace_ = 0;
  player_->machine().set_observer(this);
}

void ShowCore::reset() {
  if (player_) power_on({});
}

void ShowCore::key_event(bool down, unsigned keycode, std::uint16_t modifiers) {
  if (down && makes_keystroke(keycode, modifiers)) ++keyboard_keystrokes_;
}

void ShowCore::take_keys() {
  int keystrokes = std::exchange(keyboard_keystrokes_, 0);
  // A keyboard key that the front end also maps to a pad button is one keystroke, not two.
  const bool from_keyboard = keystrokes > 0;
  if (front_end_.input_state) {
    for (unsigned port = 0; port < pad_held_.size(); ++port) {
      std::uint16_t held = 0;
      for (unsigned id = RETRO_DEVICE_ID_JOYPAD_B; id <= RETRO_DEVICE_ID_JOYPAD_R3; ++id) {
        if (front_end_.input_state(port, RETRO_DEVICE_JOYPAD, 0, id)) held |= 1u << id;
      }
      const auto pressed = static_cast<std::uint16_t>(held & ~pad_held_[port]);
      pad_held_[port] = held;
      if (!from_keyboard) keystrokes += std::popcount(pressed);
    }
  }
  if (!settings_.keys_end_show || player_->ended()) return;
  for (; keystrokes > 0; --keystrokes) {
    // The BIOS keyboard buffer holds 15 keystrokes and drops what comes on top.
    if (player_->machine().keys_waiting() >= keyboard_buffer_keys) return;
    if (keys_.size() >= max_keys_per_run) return;
    player_->press_key();
    keys_.push_back(player_->now());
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
  if (capture.retrace != frames_ || player_->ended()) {
    // The run ended inside the frame: what the monitor shows now.
    capture_display(player_->machine().display(), capture.image);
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
    std::array<std::uint32_t, 256> colours;
    for (std::size_t i = 0; i < 256; ++i) {
      colours[i] = std::uint32_t{shown.palette[3 * i]} << 16 |
                   std::uint32_t{shown.palette[3 * i + 1]} << 8 | shown.palette[3 * i + 2];
    }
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

void ShowCore::run() {
  if (!player_) return;
  bool options_changed = false;
  if (front_end_.environment &&
      front_end_.environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &options_changed) &&
      options_changed) {
    apply_settings(read_settings());
  }
  if (front_end_.input_poll) front_end_.input_poll();
  take_keys();

  if (player_->ended()) {
    // A front end that did not close the content goes on showing the end.
    present_picture();
    return;
  }
  wanted_retrace_ = frames_ + 1;
  player_->advance_to(retrace_start_cu(wanted_retrace_));
  ++frames_;
  present_picture();
  if (!player_->ended()) {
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
  if (!player_ || out.size() < state_size) return false;
  std::uint8_t* at = out.data();
  std::fill(at, at + state_size, std::uint8_t{0});
  std::memcpy(at, state_magic, 4);
  put_u32(at + 4, state_version);
  put_u64(at + 8, digest_);
  put_u64(at + 16, frames_);
  put_u32(at + 24, static_cast<std::uint32_t>(keys_.size()));
  for (std::size_t i = 0; i < keys_.size(); ++i) put_u64(at + keys_offset + 8 * i, keys_[i]);
  return true;
}

bool ShowCore::load_state(std::span<const std::uint8_t> in) {
  if (!player_) return false;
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
  // A state the core did not write could ask for a run of years or keys out of order.
  constexpr std::uint64_t max_frames = 100ull * 24 * 3600 * 70;  // 100 days
  if (count > max_keys_per_run || frames > max_frames) {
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
  player_->advance_to(retrace_start_cu(frames));
  frames_ = frames;
  if (!player_->ended()) pump_sound(retrace_start_cu(frames), false);
  replaying_ = false;
  return true;
}

}  // namespace marquee
