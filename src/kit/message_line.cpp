/*
 * Builds the text of user messages and the grouped numbers in them.
 */
#include "kit/message_line.hpp"

#include <cstdio>

namespace marquee {

std::string message_line(std::string_view command, std::string_view text) {
  std::string line = "marquee";
  if (!command.empty()) line.append(" ").append(command);
  line += ": ";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes would be negative without this cast and be escaped as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
  return line;
}

std::string thousands(std::uintmax_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 4445, before the second digit.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace marquee
