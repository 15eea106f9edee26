// The sound and video libraries write their own diagnostics to stderr (ALSA's "ALSA lib
// confmisc.c..." lines when there is no sound card, libwayland's "XDG_RUNTIME_DIR is invalid"
// without a display). marquee says what failed itself, in one line with the library's reason,
// so their chatter is kept from the terminal.
#pragma once

#include <string>

namespace marquee {

// `command` is a string that lives as long as the process. Before SDL starts: ALSA's error lines
// are dropped, SDL's own log goes through `report`'s prefix ("marquee play: SDL: ...") and only for
// errors, and Wayland is not tried where it cannot be there (no XDG_RUNTIME_DIR), so that its
// library does not complain.
void route_library_logs(const char* command);

}  // namespace marquee
