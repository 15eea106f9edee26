// The text reader and the command interpreter of the scrolling text.
#pragma once

#include <cstdint>
#include <optional>

#include "player/show.hpp"

namespace marquee {

std::uint8_t next_text_char(Show& show);
// The character to draw, or nullopt for the end of the text.
std::optional<std::uint8_t> process_commands(Show& show, std::uint8_t ch);
std::uint16_t read_number(Show& show);

}  // namespace marquee
