// The libretro entry points. The API hands its callbacks no context, so the front end's
// callbacks and the one loaded show live here, in the shared library's own state: a front end
// loads one instance of a core at a time.
#include <cstring>
#include <exception>
#include <memory>

#include "libretro/libretro_api.hpp"
#include "libretro/show_core.hpp"

#ifndef MARQUEE_VERSION
// Used when the build does not define a version itself.
#define MARQUEE_VERSION "unknown"
#endif

namespace {

// The setters below fill this in one callback at a time, and loading hands it to the new core.
marquee::FrontEnd front_end;
std::unique_ptr<marquee::ShowCore> core;

void keyboard_event(bool down, unsigned keycode, uint32_t /*character*/, uint16_t modifiers) {
  // A key that arrives while no show is loaded is dropped.
  if (core) core->key_event(down, keycode, modifiers);
}

// Nothing may unwind into the front end, which is C.
template <class Action>
bool guarded(Action&& action) noexcept {
  // An exception becomes a logged message and a result of false. Since the function is noexcept,
  // anything thrown out of a handler would end the process.
  try {
    return action();
  } catch (const std::exception& error) {
    if (front_end.log) front_end.log(RETRO_LOG_ERROR, "marquee core: %s\n", error.what());
  } catch (...) {
    if (front_end.log) front_end.log(RETRO_LOG_ERROR, "marquee core: an unknown fault\n");
  }
  return false;
}

}  // namespace

extern "C" {

RETRO_API unsigned retro_api_version(void) {
  return RETRO_API_VERSION;
}

RETRO_API void retro_set_environment(retro_environment_t environment) {
  front_end.environment = environment;
  auto options = marquee::core_option_definitions();
  environment(RETRO_ENVIRONMENT_SET_VARIABLES, const_cast<retro_variable*>(options.data()));
  bool no_game = true;  // no content: the built-in show
  environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
  retro_log_callback logging{nullptr};
  // The logger is taken only if the front end offers one, which is why `guarded` tests it before
  // each use.
  if (environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging)) front_end.log = logging.log;
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t video) {
  front_end.video = video;
}
// Single samples are not used; only the batch callback is kept.
RETRO_API void retro_set_audio_sample(retro_audio_sample_t) {}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t batch) {
  front_end.audio_batch = batch;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t poll) {
  front_end.input_poll = poll;
}
RETRO_API void retro_set_input_state(retro_input_state_t state) {
  front_end.input_state = state;
}

RETRO_API void retro_init(void) {}

RETRO_API void retro_deinit(void) {
  // Does nothing if the game was already unloaded, so either order of the two calls works.
  core.reset();
}

RETRO_API void retro_get_system_info(struct retro_system_info* info) {
  // Clears every field first, so those not set below read as null or zero.
  std::memset(info, 0, sizeof *info);
  info->library_name = "marquee";
  info->library_version = MARQUEE_VERSION;
  // What `marquee play` takes: a DOS executable, a block image or a block.
  info->valid_extensions = "exe|blk|bin";
  // The front end may pass the content in memory instead of only a path.
  info->need_fullpath = false;
  info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info) {
  if (core) {
    *info = core->av_info();
  } else {
    // With no show loaded there is no geometry or timing to report, so the caller gets zeros
    // rather than stale memory.
    std::memset(info, 0, sizeof *info);
  }
}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API bool retro_load_game(const struct retro_game_info* game) {
  return guarded([&] {
    // The new core is constructed before the assignment destroys any earlier one, so for a moment
    // both can exist.
    core = std::make_unique<marquee::ShowCore>(front_end);
    if (!core->load(game)) {
      core.reset();
      return false;
    }
    // An entry with a null description ends the list. Static storage keeps the array in place
    // after this call returns.
    static const retro_input_descriptor descriptors[] = {
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Any button: a key (ends the show)"},
        {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_START,
         "Any button: a key (ends the show)"},
        {0, 0, 0, 0, nullptr}};
    front_end.environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
                          const_cast<retro_input_descriptor*>(descriptors));
    // Registered only once the load has succeeded, so a refused game leaves the keyboard callback
    // untouched.
    retro_keyboard_callback keyboard{keyboard_event};
    front_end.environment(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &keyboard);
    return true;
  });
}

RETRO_API bool retro_load_game_special(unsigned, const struct retro_game_info*, size_t) {
  return false;
}

RETRO_API void retro_unload_game(void) {
  core.reset();
}

RETRO_API void retro_reset(void) {
  guarded([] {
    // The arrow matters: this calls the show's own reset, whereas `core.reset()` would destroy the
    // show.
    if (core) core->reset();
    return true;
  });
}

RETRO_API void retro_run(void) {
  guarded([] {
    // If a run throws, the fault is logged and the core stays loaded, so the next call runs it
    // again.
    if (core) core->run();
    return true;
  });
}

RETRO_API size_t retro_serialize_size(void) {
  // A constant of the class, so the size can be asked for before a show is loaded.
  return marquee::ShowCore::state_size;
}

RETRO_API bool retro_serialize(void* data, size_t size) {
  return guarded([&] {
    // False covers three cases: no show is loaded, the core refuses, or it throws.
    return core && core->save_state({static_cast<std::uint8_t*>(data), size});
  });
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
  return guarded([&] {
    return core && core->load_state({static_cast<const std::uint8_t*>(data), size});
  });
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API unsigned retro_get_region(void) {
  return RETRO_REGION_NTSC;
}

RETRO_API void* retro_get_memory_data(unsigned) {
  return nullptr;
}
RETRO_API size_t retro_get_memory_size(unsigned) {
  return 0;
}

}  // extern "C"
