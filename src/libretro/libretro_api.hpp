// The part of the libretro API (version 1) that the marquee core uses, declared from the API's
// public documentation: the front end loads the core as a shared library and calls the retro_*
// functions below; the core talks back through the callbacks it is given. The names, the
// numbers of the constants and the layouts of the structs are the interface, so they are the
// API's own; nothing else of it is declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#define RETRO_API_VERSION 1

// ---- input devices and their ids ------------------------------------------------------------
#define RETRO_DEVICE_JOYPAD 1

// The RetroPad's buttons, ids 0 .. 15 of RETRO_DEVICE_JOYPAD.
#define RETRO_DEVICE_ID_JOYPAD_B 0
#define RETRO_DEVICE_ID_JOYPAD_Y 1
#define RETRO_DEVICE_ID_JOYPAD_SELECT 2
#define RETRO_DEVICE_ID_JOYPAD_START 3
#define RETRO_DEVICE_ID_JOYPAD_UP 4
#define RETRO_DEVICE_ID_JOYPAD_DOWN 5
#define RETRO_DEVICE_ID_JOYPAD_LEFT 6
#define RETRO_DEVICE_ID_JOYPAD_RIGHT 7
#define RETRO_DEVICE_ID_JOYPAD_A 8
#define RETRO_DEVICE_ID_JOYPAD_X 9
#define RETRO_DEVICE_ID_JOYPAD_L 10
#define RETRO_DEVICE_ID_JOYPAD_R 11
#define RETRO_DEVICE_ID_JOYPAD_L2 12
#define RETRO_DEVICE_ID_JOYPAD_R2 13
#define RETRO_DEVICE_ID_JOYPAD_L3 14
#define RETRO_DEVICE_ID_JOYPAD_R3 15

#define RETRO_REGION_NTSC 0

// ---- environment commands (retro_environment_t's cmd) ---------------------------------------
#define RETRO_ENVIRONMENT_GET_CAN_DUPE 3            // bool *
#define RETRO_ENVIRONMENT_SHUTDOWN 7                // NULL
#define RETRO_ENVIRONMENT_SET_PIXEL_FORMAT 10       // const enum retro_pixel_format *
#define RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS 11  // const struct retro_input_descriptor *
#define RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK 12  // const struct retro_keyboard_callback *
#define RETRO_ENVIRONMENT_GET_VARIABLE 15           // struct retro_variable *
#define RETRO_ENVIRONMENT_SET_VARIABLES 16          // const struct retro_variable *
#define RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE 17    // bool *
#define RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME 18    // const bool *
#define RETRO_ENVIRONMENT_GET_LOG_INTERFACE 27      // struct retro_log_callback *
#define RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO 32     // const struct retro_system_av_info *
#define RETRO_ENVIRONMENT_SET_GEOMETRY 37           // const struct retro_game_geometry *

// ---- keyboard: the keycodes (RETROK_*) of the keyboard callback ------------------------------
// Printable keys have their (unshifted, lower-case) ASCII code; the others these numbers.
enum retro_key {
  RETROK_UNKNOWN = 0,
  RETROK_BACKSPACE = 8,
  RETROK_TAB = 9,
  RETROK_CLEAR = 12,
  RETROK_RETURN = 13,
  RETROK_PAUSE = 19,
  RETROK_ESCAPE = 27,
  RETROK_SPACE = 32,
  RETROK_DELETE = 127,
  RETROK_KP0 = 256,
  RETROK_KP9 = 265,
  RETROK_KP_PERIOD = 266,
  RETROK_KP_DIVIDE = 267,
  RETROK_KP_MULTIPLY = 268,
  RETROK_KP_MINUS = 269,
  RETROK_KP_PLUS = 270,
  RETROK_KP_ENTER = 271,
  RETROK_KP_EQUALS = 272,
  RETROK_UP = 273,
  RETROK_DOWN = 274,
  RETROK_RIGHT = 275,
  RETROK_LEFT = 276,
  RETROK_INSERT = 277,
  RETROK_HOME = 278,
  RETROK_END = 279,
  RETROK_PAGEUP = 280,
  RETROK_PAGEDOWN = 281,
  RETROK_F1 = 282,
  RETROK_F12 = 293,
  RETROK_F13 = 294,
  RETROK_F15 = 296,
  RETROK_NUMLOCK = 300,
  RETROK_CAPSLOCK = 301,
  RETROK_SCROLLOCK = 302,
  RETROK_RSHIFT = 303,
  RETROK_LSHIFT = 304,
  RETROK_RCTRL = 305,
  RETROK_LCTRL = 306,
  RETROK_RALT = 307,
  RETROK_LALT = 308,
  RETROK_RMETA = 309,
  RETROK_LMETA = 310,
  RETROK_LSUPER = 311,
  RETROK_RSUPER = 312,
  RETROK_MODE = 313,
  RETROK_COMPOSE = 314,
  RETROK_HELP = 315,
  RETROK_PRINT = 316,
  RETROK_SYSREQ = 317,
  RETROK_BREAK = 318,
  RETROK_MENU = 319,
  RETROK_POWER = 320,
  RETROK_EURO = 321,
  RETROK_UNDO = 322,
  RETROK_OEM_102 = 323,
  RETROK_LAST,
  RETROK_DUMMY = 0x7FFFFFFF  // the enum is an int
};

// key_modifiers of the keyboard callback: RETROKMOD_* or'ed together.
enum retro_mod {
  RETROKMOD_NONE = 0x0000,
  RETROKMOD_SHIFT = 0x01,
  RETROKMOD_CTRL = 0x02,
  RETROKMOD_ALT = 0x04,
  RETROKMOD_META = 0x08,
  RETROKMOD_NUMLOCK = 0x10,
  RETROKMOD_CAPSLOCK = 0x20,
  RETROKMOD_SCROLLOCK = 0x40,
  RETROKMOD_DUMMY = 0x7FFFFFFF
};

// ---- types ----------------------------------------------------------------------------------
enum retro_pixel_format {
  RETRO_PIXEL_FORMAT_0RGB1555 = 0,
  RETRO_PIXEL_FORMAT_XRGB8888 = 1,  // one uint32_t per pixel, 0x00RRGGBB in native order
  RETRO_PIXEL_FORMAT_RGB565 = 2,
  RETRO_PIXEL_FORMAT_UNKNOWN = 0x7FFFFFFF
};

enum retro_log_level {
  RETRO_LOG_DEBUG = 0,
  RETRO_LOG_INFO,
  RETRO_LOG_WARN,
  RETRO_LOG_ERROR,
  RETRO_LOG_DUMMY = 0x7FFFFFFF
};

extern "C" {

typedef void (*retro_log_printf_t)(enum retro_log_level level, const char* fmt, ...);
struct retro_log_callback {
  retro_log_printf_t log;
};

struct retro_input_descriptor {
  unsigned port;
  unsigned device;
  unsigned index;
  unsigned id;
  const char* description;  // NULL ends the list
};

typedef void (*retro_keyboard_event_t)(bool down, unsigned keycode, uint32_t character,
                                       uint16_t key_modifiers);
struct retro_keyboard_callback {
  retro_keyboard_event_t callback;
};

// A core option: the key, and "Description; first|second|..." (the first value is the default).
// For GET_VARIABLE the core sets key and the front end value.
struct retro_variable {
  const char* key;
  const char* value;
};

struct retro_game_info {
  const char* path;  // may be NULL when the content comes as data
  const void* data;  // the whole file, when need_fullpath is false
  size_t size;
  const char* meta;
};

struct retro_system_info {
  const char* library_name;
  const char* library_version;
  const char* valid_extensions;  // "exe|blk|..."
  bool need_fullpath;
  bool block_extract;
};

struct retro_game_geometry {
  unsigned base_width;
  unsigned base_height;
  unsigned max_width;
  unsigned max_height;
  float aspect_ratio;  // of the whole frame; <= 0: base_width / base_height
};

struct retro_system_timing {
  double fps;
  double sample_rate;
};

struct retro_system_av_info {
  struct retro_game_geometry geometry;
  struct retro_system_timing timing;
};

typedef bool (*retro_environment_t)(unsigned cmd, void* data);
// data NULL: the frame is the one before (when GET_CAN_DUPE said so).
typedef void (*retro_video_refresh_t)(const void* data, unsigned width, unsigned height,
                                      size_t pitch);
typedef void (*retro_audio_sample_t)(int16_t left, int16_t right);
// Interleaved stereo; returns how many frames (sample pairs) it took.
typedef size_t (*retro_audio_sample_batch_t)(const int16_t* data, size_t frames);
typedef void (*retro_input_poll_t)(void);
typedef int16_t (*retro_input_state_t)(unsigned port, unsigned device, unsigned index, unsigned id);

// ---- what the core exports ------------------------------------------------------------------
#define RETRO_API __attribute__((visibility("default")))

RETRO_API void retro_set_environment(retro_environment_t);
RETRO_API void retro_set_video_refresh(retro_video_refresh_t);
RETRO_API void retro_set_audio_sample(retro_audio_sample_t);
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t);
RETRO_API void retro_set_input_poll(retro_input_poll_t);
RETRO_API void retro_set_input_state(retro_input_state_t);
RETRO_API void retro_init(void);
RETRO_API void retro_deinit(void);
RETRO_API unsigned retro_api_version(void);
RETRO_API void retro_get_system_info(struct retro_system_info* info);
RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info);
RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device);
RETRO_API void retro_reset(void);
RETRO_API void retro_run(void);
RETRO_API size_t retro_serialize_size(void);
RETRO_API bool retro_serialize(void* data, size_t size);
RETRO_API bool retro_unserialize(const void* data, size_t size);
RETRO_API void retro_cheat_reset(void);
RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char* code);
RETRO_API bool retro_load_game(const struct retro_game_info* game);
RETRO_API bool retro_load_game_special(unsigned game_type, const struct retro_game_info* info,
                                       size_t num_info);
RETRO_API void retro_unload_game(void);
RETRO_API unsigned retro_get_region(void);
RETRO_API void* retro_get_memory_data(unsigned id);
RETRO_API size_t retro_get_memory_size(unsigned id);

}  // extern "C"
