// The host keyboard as DOS sees it: which key presses become a keystroke in the BIOS keyboard
// buffer (and so end a show), the two keys the BIOS handles itself (Pause, Print Screen), and
// the host's own keys.
#pragma once

#include <SDL_keyboard.h>

namespace marquee {

class DosKeyboard {
 public:
  enum class Action {
    none,               // nothing reaches the keyboard buffer
    keystroke,          // one keystroke is buffered
    toggle_fullscreen,  // Alt+Enter: the window's, not the show's
    pause,              // Pause: the BIOS holds the PC until the next key
    print_screen,       // Print Screen: the BIOS prints the screen
  };

  // A key went down (`repeat`: the key's auto-repeat, which the BIOS buffers like presses).
  Action key_down(SDL_Scancode key, Uint16 modifiers, bool repeat);
  Action key_up(SDL_Scancode key);

  // Whether a key of the PC keyboard that the BIOS turns into a buffered keystroke; the shift,
  // lock and system keys only change state or call the BIOS's own services.
  static bool makes_keystroke(SDL_Scancode key);

 private:
  // Alt held with digits typed on the keypad: the BIOS composes one character code from them
  // and buffers it when Alt goes up. -1 while no digit was typed.
  int alt_code_ = -1;
};

}  // namespace marquee
