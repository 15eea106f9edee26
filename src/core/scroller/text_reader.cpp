#include "scroller/text_reader.hpp"

namespace marquee {

std::uint8_t next_text_char(Show& show) {
  show.block.text_index() = static_cast<std::uint16_t>(show.block.text_index() + 1);
  return show.block.text()[show.block.text_index() % show.block.text().size()];
}

std::optional<std::uint8_t> process_commands(Show&, std::uint8_t ch) {
  return ch;
}

std::uint16_t read_number(Show&) {
  return 0;
}

}  // namespace marquee
