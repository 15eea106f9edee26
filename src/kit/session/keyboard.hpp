// The key rule: the host's keyboard as DOS sees it. Which key presses become a keystroke in the
// BIOS keyboard buffer (and so end a show), the two keys the BIOS handles itself (Pause, Print
// Screen), Alt with keypad digits, and the one key combination that belongs to the host.
//
// Keys are named by their USB HID usage on the keyboard page (07h): the physical key, whatever
// the layout prints on it. SDL's scancodes are these numbers; the browser's KeyboardEvent.code
// names map to them through key_usage_of_code; a libretro front end maps its RETROK_ codes to the
// key each stands for (RETROK_a: key_usage::a, RETROK_KP0: key_usage::keypad_0, ...).
#pragma once

#include <cstdint>
#include <string_view>

namespace marquee {

using KeyUsage = std::uint16_t;

namespace key_usage {
inline constexpr KeyUsage none = 0;
inline constexpr KeyUsage a = 0x04;  // A..Z: 0x04..0x1D
inline constexpr KeyUsage z = 0x1D;
inline constexpr KeyUsage digit_1 = 0x1E;  // 1..9: 0x1E..0x26, then 0
inline constexpr KeyUsage digit_0 = 0x27;
inline constexpr KeyUsage enter = 0x28;
inline constexpr KeyUsage escape = 0x29;
inline constexpr KeyUsage backspace = 0x2A;
inline constexpr KeyUsage tab = 0x2B;
inline constexpr KeyUsage space = 0x2C;
inline constexpr KeyUsage minus = 0x2D;
inline constexpr KeyUsage equal = 0x2E;
inline constexpr KeyUsage bracket_left = 0x2F;
inline constexpr KeyUsage bracket_right = 0x30;
inline constexpr KeyUsage backslash = 0x31;
inline constexpr KeyUsage non_us_hash = 0x32;  // the key left of Enter on European keyboards
inline constexpr KeyUsage semicolon = 0x33;
inline constexpr KeyUsage quote = 0x34;
inline constexpr KeyUsage backquote = 0x35;
inline constexpr KeyUsage comma = 0x36;
inline constexpr KeyUsage period = 0x37;
inline constexpr KeyUsage slash = 0x38;  // the last of the main block's punctuation
inline constexpr KeyUsage caps_lock = 0x39;
inline constexpr KeyUsage f1 = 0x3A;  // F1..F12: 0x3A..0x45
inline constexpr KeyUsage f12 = 0x45;
inline constexpr KeyUsage print_screen = 0x46;
inline constexpr KeyUsage scroll_lock = 0x47;
inline constexpr KeyUsage pause = 0x48;
inline constexpr KeyUsage insert = 0x49;
inline constexpr KeyUsage home = 0x4A;
inline constexpr KeyUsage page_up = 0x4B;
inline constexpr KeyUsage delete_forward = 0x4C;  // Delete
inline constexpr KeyUsage end = 0x4D;
inline constexpr KeyUsage page_down = 0x4E;
inline constexpr KeyUsage arrow_right = 0x4F;
inline constexpr KeyUsage arrow_left = 0x50;
inline constexpr KeyUsage arrow_down = 0x51;
inline constexpr KeyUsage arrow_up = 0x52;
inline constexpr KeyUsage num_lock = 0x53;
inline constexpr KeyUsage keypad_divide = 0x54;
inline constexpr KeyUsage keypad_multiply = 0x55;
inline constexpr KeyUsage keypad_subtract = 0x56;
inline constexpr KeyUsage keypad_add = 0x57;
inline constexpr KeyUsage keypad_enter = 0x58;
inline constexpr KeyUsage keypad_1 = 0x59;  // 1..9: 0x59..0x61, then 0
inline constexpr KeyUsage keypad_0 = 0x62;
inline constexpr KeyUsage keypad_point = 0x63;
inline constexpr KeyUsage non_us_backslash = 0x64;  // the 102nd key of European keyboards
inline constexpr KeyUsage menu = 0x65;              // the application (context menu) key
inline constexpr KeyUsage keypad_comma = 0x85;      // the keypad point of Brazilian keyboards
inline constexpr KeyUsage international_1 = 0x87;   // the Brazilian / and the Japanese Ro key
inline constexpr KeyUsage international_3 = 0x89;   // the Japanese Yen key
inline constexpr KeyUsage left_ctrl = 0xE0;
inline constexpr KeyUsage left_shift = 0xE1;
inline constexpr KeyUsage left_alt = 0xE2;
inline constexpr KeyUsage left_gui = 0xE3;
inline constexpr KeyUsage right_ctrl = 0xE4;
inline constexpr KeyUsage right_shift = 0xE5;
inline constexpr KeyUsage right_alt = 0xE6;
inline constexpr KeyUsage right_gui = 0xE7;
}  // namespace key_usage

// The browser's KeyboardEvent.code ("KeyA", "Digit1", "Numpad0", "Enter", "AltLeft", ...) as a
// usage; key_usage::none for a code that names no key of the PC keyboard.
KeyUsage key_usage_of_code(std::string_view code);

// Modifier keys held, as a host reports them with a key press.
struct KeyModifiers {
  bool alt = false;
  bool ctrl = false;
};

enum class KeyAction : std::uint8_t {
  none,               // nothing reaches the keyboard buffer
  keystroke,          // one keystroke for the buffer
  toggle_fullscreen,  // Alt+Enter: the host's, not the show's
  pause,              // Pause: the BIOS holds the PC until the next keystroke
  print_screen,       // Print Screen: the BIOS prints the screen
};

class DosKeyboard {
 public:
  // A key went down (`repeat`: the key's auto-repeat, which the BIOS buffers like presses).
  KeyAction key_down(KeyUsage key, KeyModifiers modifiers, bool repeat);
  KeyAction key_up(KeyUsage key);

  // Whether a key of the PC keyboard that the BIOS turns into a buffered keystroke; the shift,
  // lock and system keys only change state or call the BIOS's own services.
  static bool makes_keystroke(KeyUsage key);

 private:
  // Alt held with digits typed on the keypad: the BIOS composes one character code from them
  // and buffers it when Alt goes up. -1 while no digit was typed.
  int alt_code_ = -1;
};

}  // namespace marquee
