#include "kit/session/keyboard.hpp"

#include <array>
#include <utility>

namespace marquee {
namespace {

int keypad_digit(KeyUsage key) {
  if (key == key_usage::keypad_0) return 0;
  if (key >= key_usage::keypad_1 && key < key_usage::keypad_0) return key - key_usage::keypad_1 + 1;
  return -1;
}

// The codes that are not a letter, digit, keypad digit or function key, by their usage.
constexpr std::array<std::pair<std::string_view, KeyUsage>, 55> named_codes{{
    {"Enter", 0x28},
    {"Escape", 0x29},
    {"Backspace", 0x2A},
    {"Tab", 0x2B},
    {"Space", 0x2C},
    {"Minus", 0x2D},
    {"Equal", 0x2E},
    {"BracketLeft", 0x2F},
    {"BracketRight", 0x30},
    {"Backslash", 0x31},
    {"Semicolon", 0x33},
    {"Quote", 0x34},
    {"Backquote", 0x35},
    {"Comma", 0x36},
    {"Period", 0x37},
    {"Slash", 0x38},
    {"CapsLock", 0x39},
    {"PrintScreen", 0x46},
    {"ScrollLock", 0x47},
    {"Pause", 0x48},
    {"Insert", 0x49},
    {"Home", 0x4A},
    {"PageUp", 0x4B},
    {"Delete", 0x4C},
    {"End", 0x4D},
    {"PageDown", 0x4E},
    {"ArrowRight", 0x4F},
    {"ArrowLeft", 0x50},
    {"ArrowDown", 0x51},
    {"ArrowUp", 0x52},
    {"NumLock", 0x53},
    {"NumpadDivide", 0x54},
    {"NumpadMultiply", 0x55},
    {"NumpadSubtract", 0x56},
    {"NumpadAdd", 0x57},
    {"NumpadEnter", 0x58},
    {"NumpadDecimal", 0x63},
    {"IntlBackslash", 0x64},
    {"ContextMenu", 0x65},
    {"NumpadEqual", 0x67},
    {"NumpadComma", 0x85},
    {"IntlRo", 0x87},
    {"IntlYen", 0x89},
    {"ControlLeft", 0xE0},
    {"ShiftLeft", 0xE1},
    {"AltLeft", 0xE2},
    {"MetaLeft", 0xE3},
    {"ControlRight", 0xE4},
    {"ShiftRight", 0xE5},
    {"AltRight", 0xE6},
    {"MetaRight", 0xE7},
    {"Power", 0x66},
    {"AudioVolumeMute", 0x7F},
    {"AudioVolumeUp", 0x80},
    {"AudioVolumeDown", 0x81},
}};

// The number after `prefix` in `code`, within [low, high]; -1 when there is none.
int numbered(std::string_view code, std::string_view prefix, int low, int high) {
  if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return -1;
  int n = 0;
  for (const char c : code.substr(prefix.size())) {
    if (c < '0' || c > '9' || n > high) return -1;
    n = n * 10 + (c - '0');
  }
  if (code.size() > prefix.size() + 1 && code[prefix.size()] == '0') return -1;  // "F01"
  return n >= low && n <= high ? n : -1;
}

}  // namespace

KeyUsage key_usage_of_code(std::string_view code) {
  if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<KeyUsage>(key_usage::a + (code[3] - 'A'));
  }
  // Digit1..Digit9 then Digit0, and the same on the keypad.
  if (const int d = numbered(code, "Digit", 0, 9); d >= 0) {
    return static_cast<KeyUsage>(key_usage::digit_1 + (d == 0 ? 9 : d - 1));
  }
  if (const int d = numbered(code, "Numpad", 0, 9); d >= 0 && code.size() == 7) {
    return d == 0 ? key_usage::keypad_0 : static_cast<KeyUsage>(key_usage::keypad_1 + d - 1);
  }
  // F1..F12, then F13..F24 after the keypad.
  if (const int f = numbered(code, "F", 1, 24); f >= 0) {
    return static_cast<KeyUsage>(f <= 12 ? key_usage::f1 + f - 1 : 0x68 + f - 13);
  }
  for (const auto& [name, usage] : named_codes) {
    if (name == code) return usage;
  }
  return key_usage::none;
}

bool DosKeyboard::makes_keystroke(KeyUsage key) {
  // Letters, digits, Enter, Esc, Backspace, Tab, space and the punctuation keys.
  if (key >= key_usage::a && key <= key_usage::slash) return true;
  if (key >= key_usage::f1 && key <= key_usage::f12) return true;
  // Insert, Home, Page Up, Delete, End, Page Down and the arrows.
  if (key >= key_usage::insert && key <= key_usage::arrow_up) return true;
  // The keypad's operators, Enter, digits and point.
  if (key >= key_usage::keypad_divide && key <= key_usage::keypad_point) return true;
  switch (key) {
    case key_usage::non_us_backslash:
    case key_usage::keypad_comma:
    case key_usage::international_1:
    case key_usage::international_3:
      return true;
    default:
      // Shift, Ctrl, Alt, the lock keys, the GUI and menu keys, Print Screen, Pause, and the
      // media and power keys that the PC's keyboard did not have.
      return false;
  }
}

KeyAction DosKeyboard::key_down(KeyUsage key, KeyModifiers modifiers, bool repeat) {
  if (modifiers.alt && (key == key_usage::enter || key == key_usage::keypad_enter)) {
    return repeat ? KeyAction::none : KeyAction::toggle_fullscreen;
  }
  if (modifiers.alt && !modifiers.ctrl) {
    if (const int digit = keypad_digit(key); digit >= 0) {
      if (!repeat) alt_code_ = ((alt_code_ < 0 ? 0 : alt_code_) * 10 + digit) % 256;
      return KeyAction::none;
    }
  }
  if (key == key_usage::pause) {
    // Ctrl+Break: the BIOS puts an empty keystroke into the buffer. Pause alone holds the PC.
    if (modifiers.ctrl) return KeyAction::keystroke;
    return repeat ? KeyAction::none : KeyAction::pause;
  }
  if (key == key_usage::print_screen) return repeat ? KeyAction::none : KeyAction::print_screen;
  if (!makes_keystroke(key)) return KeyAction::none;
  alt_code_ = -1;
  return KeyAction::keystroke;
}

KeyAction DosKeyboard::key_up(KeyUsage key) {
  if (key != key_usage::left_alt && key != key_usage::right_alt) return KeyAction::none;
  const int code = alt_code_;
  alt_code_ = -1;
  // Character code 0 is not buffered.
  return code > 0 ? KeyAction::keystroke : KeyAction::none;
}

}  // namespace marquee
