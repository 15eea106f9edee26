#include "window/dos_keyboard.hpp"

namespace marquee {
namespace {

int keypad_digit(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_KP_0:
      return 0;
    case SDL_SCANCODE_KP_1:
    case SDL_SCANCODE_KP_2:
    case SDL_SCANCODE_KP_3:
    case SDL_SCANCODE_KP_4:
    case SDL_SCANCODE_KP_5:
    case SDL_SCANCODE_KP_6:
    case SDL_SCANCODE_KP_7:
    case SDL_SCANCODE_KP_8:
    case SDL_SCANCODE_KP_9:
      return key - SDL_SCANCODE_KP_1 + 1;
    default:
      return -1;
  }
}

}  // namespace

bool DosKeyboard::makes_keystroke(SDL_Scancode key) {
  // Letters, digits, Enter, Esc, Backspace, Tab, space and the punctuation keys.
  if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_SLASH) return true;
  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F12) return true;
  // Insert, Home, Page Up, Delete, End, Page Down and the arrows.
  if (key >= SDL_SCANCODE_INSERT && key <= SDL_SCANCODE_UP) return true;
  // The keypad's operators, Enter, digits and point.
  if (key >= SDL_SCANCODE_KP_DIVIDE && key <= SDL_SCANCODE_KP_PERIOD) return true;
  switch (key) {
    case SDL_SCANCODE_NONUSBACKSLASH:  // the 102nd key of European keyboards
    case SDL_SCANCODE_KP_COMMA:        // the keypad point of Brazilian keyboards
    case SDL_SCANCODE_INTERNATIONAL1:  // the Brazilian / and the Japanese Ro key
    case SDL_SCANCODE_INTERNATIONAL3:  // the Japanese Yen key
      return true;
    default:
      // Shift, Ctrl, Alt, the lock keys, the GUI and menu keys, Print Screen, Pause, and the
      // media and power keys that the PC's keyboard did not have.
      return false;
  }
}

DosKeyboard::Action DosKeyboard::key_down(SDL_Scancode key, Uint16 modifiers, bool repeat) {
  const bool alt = (modifiers & KMOD_ALT) != 0;
  const bool ctrl = (modifiers & KMOD_CTRL) != 0;
  if (alt && (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER)) {
    return repeat ? Action::none : Action::toggle_fullscreen;
  }
  if (alt && !ctrl) {
    if (const int digit = keypad_digit(key); digit >= 0) {
      if (!repeat) alt_code_ = ((alt_code_ < 0 ? 0 : alt_code_) * 10 + digit) % 256;
      return Action::none;
    }
  }
  if (key == SDL_SCANCODE_PAUSE) {
    // Ctrl+Break: the BIOS puts an empty keystroke into the buffer. Pause alone holds the PC.
    if (ctrl) return Action::keystroke;
    return repeat ? Action::none : Action::pause;
  }
  if (key == SDL_SCANCODE_PRINTSCREEN) return repeat ? Action::none : Action::print_screen;
  if (!makes_keystroke(key)) return Action::none;
  alt_code_ = -1;
  return Action::keystroke;
}

DosKeyboard::Action DosKeyboard::key_up(SDL_Scancode key) {
  if (key != SDL_SCANCODE_LALT && key != SDL_SCANCODE_RALT) return Action::none;
  const int code = alt_code_;
  alt_code_ = -1;
  // Character code 0 is not buffered.
  return code > 0 ? Action::keystroke : Action::none;
}

}  // namespace marquee
