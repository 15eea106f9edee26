#include "support/retro_front_end.hpp"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "libretro/libretro_api.hpp"

namespace marquee::testing {

struct RetroFrontEnd::Api {
  decltype(&retro_set_environment) set_environment;
  decltype(&retro_set_video_refresh) set_video_refresh;
  decltype(&retro_set_audio_sample) set_audio_sample;
  decltype(&retro_set_audio_sample_batch) set_audio_sample_batch;
  decltype(&retro_set_input_poll) set_input_poll;
  decltype(&retro_set_input_state) set_input_state;
  decltype(&retro_init) init;
  decltype(&retro_deinit) deinit;
  decltype(&retro_api_version) api_version;
  decltype(&retro_get_system_info) get_system_info;
  decltype(&retro_get_system_av_info) get_system_av_info;
  decltype(&retro_reset) reset;
  decltype(&retro_run) run;
  decltype(&retro_serialize_size) serialize_size;
  decltype(&retro_serialize) serialize;
  decltype(&retro_unserialize) unserialize;
  decltype(&retro_load_game) load_game;
  decltype(&retro_unload_game) unload_game;
};

// The API's callbacks carry no context: they reach the one front end that is loaded.
struct Callbacks {
  static inline RetroFrontEnd* current = nullptr;

  static bool environment(unsigned cmd, void* data) {
    RetroFrontEnd& f = *current;
    switch (cmd) {
      case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        *static_cast<bool*>(data) = true;
        return true;
      case RETRO_ENVIRONMENT_SHUTDOWN:
        f.shutdown_ = true;
        return true;
      case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        return *static_cast<const retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
      case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = &log;
        return true;
      case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto* variable = static_cast<retro_variable*>(data);
        const auto found = f.options_.find(variable->key);
        variable->value = found == f.options_.end() ? nullptr : found->second.c_str();
        return found != f.options_.end();
      }
      case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = f.options_changed_;
        f.options_changed_ = false;
        return true;
      case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
        f.keyboard_ = static_cast<const retro_keyboard_callback*>(data)->callback;
        return true;
      case RETRO_ENVIRONMENT_SET_VARIABLES:
      case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
      case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
      case RETRO_ENVIRONMENT_SET_GEOMETRY:
      case RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO:
        return true;
      default:
        return false;
    }
  }

  static void log(retro_log_level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    current->log_ += text;
  }

  static void video(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    RetroFrontEnd& f = *current;
    if (!data) {
      ++f.frames_duped_;
      return;
    }
    ++f.frames_shown_;
    RgbImage& image = f.picture_;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.resize(std::size_t{width} * height * 3);
    for (unsigned y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(
          static_cast<const std::uint8_t*>(data) + y * pitch);
      for (unsigned x = 0; x < width; ++x) {
        std::uint8_t* rgb = &image.rgb[3 * (std::size_t{y} * width + x)];
        rgb[0] = static_cast<std::uint8_t>(row[x] >> 16);
        rgb[1] = static_cast<std::uint8_t>(row[x] >> 8);
        rgb[2] = static_cast<std::uint8_t>(row[x]);
      }
    }
  }

  static std::size_t audio_batch(const std::int16_t* data, std::size_t frames) {
    RetroFrontEnd& f = *current;
    for (std::size_t i = 0; i < frames; ++i) {
      f.sound_.push_back(data[2 * i]);
      if (data[2 * i] != data[2 * i + 1]) f.channels_equal_ = false;
    }
    return frames;
  }
  static void audio_sample(std::int16_t, std::int16_t) {}
  static void input_poll() {}
  static std::int16_t input_state(unsigned port, unsigned device, unsigned, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD || id > 15) return 0;
    return (current->buttons_ >> id) & 1;
  }
};

RetroFrontEnd::RetroFrontEnd(const std::filesystem::path& core) : api_(new Api{}) {
  handle_ = dlopen(core.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = dlerror();
    return;
  }
  const auto find = [&](auto& entry, const char* name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(handle_, name));
    if (!entry) error_ += std::string(error_.empty() ? "" : ", ") + name + " is missing";
  };
  find(api_->set_environment, "retro_set_environment");
  find(api_->set_video_refresh, "retro_set_video_refresh");
  find(api_->set_audio_sample, "retro_set_audio_sample");
  find(api_->set_audio_sample_batch, "retro_set_audio_sample_batch");
  find(api_->set_input_poll, "retro_set_input_poll");
  find(api_->set_input_state, "retro_set_input_state");
  find(api_->init, "retro_init");
  find(api_->deinit, "retro_deinit");
  find(api_->api_version, "retro_api_version");
  find(api_->get_system_info, "retro_get_system_info");
  find(api_->get_system_av_info, "retro_get_system_av_info");
  find(api_->reset, "retro_reset");
  find(api_->run, "retro_run");
  find(api_->serialize_size, "retro_serialize_size");
  find(api_->serialize, "retro_serialize");
  find(api_->unserialize, "retro_unserialize");
  find(api_->load_game, "retro_load_game");
  find(api_->unload_game, "retro_unload_game");
  if (!error_.empty()) return;
  if (api_->api_version() != RETRO_API_VERSION) {
    error_ = "API version " + std::to_string(api_->api_version());
    return;
  }
  Callbacks::current = this;
  // The environment first, then init; the other callbacks come after the content is loaded,
  // as RetroArch gives them.
  api_->set_environment(&Callbacks::environment);
  api_->init();
}

void RetroFrontEnd::set_callbacks() {
  api_->set_video_refresh(&Callbacks::video);
  api_->set_audio_sample(&Callbacks::audio_sample);
  api_->set_audio_sample_batch(&Callbacks::audio_batch);
  api_->set_input_poll(&Callbacks::input_poll);
  api_->set_input_state(&Callbacks::input_state);
}

RetroFrontEnd::~RetroFrontEnd() {
  if (handle_ && error_.empty()) {
    if (game_loaded_) api_->unload_game();
    api_->deinit();
  }
  if (handle_) dlclose(handle_);
  if (Callbacks::current == this) Callbacks::current = nullptr;
  delete api_;
}

void RetroFrontEnd::set_option(const std::string& key, const std::string& value) {
  options_[key] = value;
  options_changed_ = true;
}

bool RetroFrontEnd::load(const std::filesystem::path& show) {
  std::ifstream in(show, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  return load_bytes(bytes, show.string());
}

bool RetroFrontEnd::load_bytes(const std::vector<std::uint8_t>& bytes, const std::string& path) {
  const retro_game_info game{path.c_str(), bytes.data(), bytes.size(), nullptr};
  options_changed_ = false;
  game_loaded_ = api_->load_game(&game);
  set_callbacks();
  return game_loaded_;
}

bool RetroFrontEnd::load_path(const std::filesystem::path& show) {
  const std::string path = show.string();
  const retro_game_info game{path.c_str(), nullptr, 0, nullptr};
  options_changed_ = false;
  game_loaded_ = api_->load_game(&game);
  set_callbacks();
  return game_loaded_;
}

bool RetroFrontEnd::load_nothing() {
  options_changed_ = false;
  game_loaded_ = api_->load_game(nullptr);
  set_callbacks();
  return game_loaded_;
}

void RetroFrontEnd::run(int frames) {
  for (int i = 0; i < frames; ++i) api_->run();
}

void RetroFrontEnd::hold_button(unsigned id, bool held) {
  buttons_ = static_cast<std::uint16_t>(held ? buttons_ | 1u << id : buttons_ & ~(1u << id));
}

void RetroFrontEnd::key(bool down, unsigned keycode, std::uint16_t modifiers) {
  if (keyboard_) keyboard_(down, keycode, 0, modifiers);
}

void RetroFrontEnd::tap_key(unsigned keycode, std::uint16_t modifiers) {
  key(true, keycode, modifiers);
  key(false, keycode, modifiers);
}

std::vector<std::uint8_t> RetroFrontEnd::save_state() {
  std::vector<std::uint8_t> state(api_->serialize_size());
  if (!api_->serialize(state.data(), state.size())) state.clear();
  return state;
}

bool RetroFrontEnd::load_state(const std::vector<std::uint8_t>& state) {
  return api_->unserialize(state.data(), state.size());
}

void RetroFrontEnd::reset() {
  api_->reset();
}

RetroFrontEnd::AvInfo RetroFrontEnd::av_info() {
  retro_system_av_info info{};
  api_->get_system_av_info(&info);
  return {info.geometry.base_width, info.geometry.base_height,  info.geometry.max_width,
          info.geometry.max_height, info.geometry.aspect_ratio, info.timing.fps,
          info.timing.sample_rate};
}

std::string RetroFrontEnd::valid_extensions() {
  retro_system_info info{};
  api_->get_system_info(&info);
  return info.valid_extensions ? info.valid_extensions : "";
}

}  // namespace marquee::testing
