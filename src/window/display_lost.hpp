// The X server going away under a window. Xlib then calls its I/O error handler, whose default
// prints Xlib's own line and exits, leaving staged outputs behind; the one set here tells the
// user in marquee's words, lets the command keep what it has written so far, and ends the
// process with exit code 1 (Xlib allows no return to the program).
#pragma once

#include <functional>
#include <string>

namespace marquee {

// Installs the handler when SDL drives an X11 display: `keep` runs first (it must not
// throw), then "marquee COMMAND: the display went away" ends the process.
void handle_display_loss(const std::string& command, std::function<void()> keep);

}  // namespace marquee
