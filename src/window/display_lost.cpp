/*
 * Registers an Xlib I/O error handler that runs a stored callback, reports the loss on stderr and
 * ends the process, with a function-local static carrying the command's name and the callback
 * across.
 */
#include "window/display_lost.hpp"

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace marquee {
namespace {

// What the handler needs; Xlib's handler takes no context of its own.
struct DisplayLoss {
  std::string command;
  std::function<void()> keep;
};
DisplayLoss& display_loss() {
  static DisplayLoss loss;
  return loss;
}

int on_display_lost(Display* display) {
  DisplayLoss& loss = display_loss();
  if (loss.keep) loss.keep();
  const char* name = display ? DisplayString(display) : nullptr;
  if (name && *name) {
    std::fprintf(stderr, "marquee %s: the display went away (the X server of %s closed)\n",
                 loss.command.c_str(), name);
  } else {
    std::fprintf(stderr, "marquee %s: the display went away\n", loss.command.c_str());
  }
  std::fflush(stderr);
  // Skips atexit handlers and static destructors, so whatever must outlive the process has to be
  // done in `keep`.
  std::_Exit(1);
}

}  // namespace

void handle_display_loss(const std::string& command, std::function<void()> keep) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string_view(driver) != "x11") return;
  // Filled before the handler is installed, so the handler finds it complete.
  display_loss() = {command, std::move(keep)};
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace marquee
