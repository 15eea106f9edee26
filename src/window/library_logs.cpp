#include "window/library_logs.hpp"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace marquee {
namespace {

extern "C" void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

extern "C" void report_sdl_message(void* command, int, SDL_LogPriority priority,
                                   const char* message) {
  if (priority < SDL_LOG_PRIORITY_ERROR) return;
  // As the command the user typed, when this program runs in its place (tune --play).
  const char* speaking_as = std::getenv("MARQUEE_MESSAGES_AS");
  std::fprintf(stderr, "marquee %s: SDL: %s\n",
               speaking_as && *speaking_as ? speaking_as : static_cast<const char*>(command),
               message);
}

// ALSA is loaded by SDL when it opens the sound device; loaded here first, it is the same
// library, and its error handler can be set before it says anything.
void quiet_alsa() {
  void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
  if (!alsa) return;  // no ALSA, no chatter
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
    set(&drop_alsa_message);
  }
  // Kept loaded: the handler must stay in place for as long as SDL uses ALSA.
}

}  // namespace

void route_library_logs(const char* command) {
  quiet_alsa();
  SDL_LogSetOutputFunction(&report_sdl_message, const_cast<char*>(command));
  // libwayland finds its display in XDG_RUNTIME_DIR; without one it can only complain.
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
  const bool wayland_possible =
      (runtime_dir && *runtime_dir) || (wayland_display && wayland_display[0] == '/');
  if (!wayland_possible && !std::getenv("SDL_VIDEODRIVER")) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,offscreen,dummy");
  }
}

}  // namespace marquee
