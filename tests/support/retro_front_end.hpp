// A small libretro front end for the tests: it loads a core with dlopen, gives it the callbacks
// of the API and keeps what the core hands back: the frames, the sound, the log, the requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kit/display_image.hpp"

namespace marquee::testing {

class RetroFrontEnd {
 public:
  // Loads the core; ok() tells whether it and all its entry points were found.
  explicit RetroFrontEnd(const std::filesystem::path& core);
  ~RetroFrontEnd();
  RetroFrontEnd(const RetroFrontEnd&) = delete;
  RetroFrontEnd& operator=(const RetroFrontEnd&) = delete;
  bool ok() const { return handle_ && error_.empty(); }
  const std::string& error() const { return error_; }

  // Core options by key, as the user set them; read by the core through GET_VARIABLE.
  void set_option(const std::string& key, const std::string& value);
  // retro_load_game with the file's bytes (need_fullpath is false), or with no content.
  bool load(const std::filesystem::path& show);
  bool load_bytes(const std::vector<std::uint8_t>& bytes, const std::string& path);
  bool load_nothing();
  // With the path alone, as a front end gives it to a core that needs the full path.
  bool load_path(const std::filesystem::path& show);

  void run(int frames = 1);
  // The picture the front end shows (a duped frame repeats the one before), and how many
  // frames came as pictures and as dupes.
  const RgbImage& picture() const { return picture_; }
  int frames_shown() const { return frames_shown_; }
  int frames_duped() const { return frames_duped_; }
  // Every sample the core gave (left channel); the two channels must be equal.
  const std::vector<std::int16_t>& sound() const { return sound_; }
  bool channels_equal() const { return channels_equal_; }
  const std::string& log() const { return log_; }
  bool shutdown_requested() const { return shutdown_; }

  // A RetroPad button of port 0 held (or let go) from the next run on.
  void hold_button(unsigned id, bool held);
  // The keyboard callback: a key goes down or up, or down and up.
  void key(bool down, unsigned keycode, std::uint16_t modifiers = 0);
  void tap_key(unsigned keycode, std::uint16_t modifiers = 0);

  std::vector<std::uint8_t> save_state();
  bool load_state(const std::vector<std::uint8_t>& state);
  void reset();

  // What the core reported.
  struct AvInfo {
    unsigned base_width, base_height, max_width, max_height;
    float aspect_ratio;
    double fps, sample_rate;
  };
  AvInfo av_info();
  std::string valid_extensions();

 private:
  struct Api;
  void set_callbacks();
  void* handle_ = nullptr;
  Api* api_ = nullptr;
  std::string error_;
  std::map<std::string, std::string> options_;
  bool options_changed_ = false;
  RgbImage picture_;
  int frames_shown_ = 0, frames_duped_ = 0;
  std::vector<std::int16_t> sound_;
  bool channels_equal_ = true;
  std::string log_;
  bool shutdown_ = false;
  std::uint16_t buttons_ = 0;
  void (*keyboard_)(bool, unsigned, std::uint32_t, std::uint16_t) = nullptr;
  bool game_loaded_ = false;
  friend struct Callbacks;
};

}  // namespace marquee::testing
