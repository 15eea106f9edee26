// The one form of every message to the user: "marquee COMMAND: text", with the bytes that a
// terminal or a log would misread shown as \xNN.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marquee {

// Messages quote names and bytes from untrusted files: a NUL would cut the line short, a line
// feed break it, an escape sequence reach the terminal. `command` may be empty. No line feed.
std::string message_line(std::string_view command, std::string_view text);

// 4445 as "4,445", as messages and pages write counts.
std::string thousands(std::uintmax_t n);

}  // namespace marquee
