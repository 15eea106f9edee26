// One pass through the show's text by the show's own reader and command interpreter, on a copy
// of the block, as the scroller takes it from its first character to its end.
#pragma once

#include <cstdint>

#include "show/show_block.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {

class TextPassObserver : public CommandObserver {
 public:
  void on_command(const CommandRecord&) override {}
  // The block as the first glyph finds it, before any command has run.
  virtual void on_start(const ShowBlock& /*state*/) {}
  // A character that the scroller draws, read at `position`; `state` is the block as the
  // commands before it left it.
  virtual void on_drawn(std::uint16_t /*position*/, std::uint8_t /*c*/,
                        const ShowBlock& /*state*/) {}
  // The end of the text: the end marker's last byte, or the end of the field when the text
  // ran off it (`ran_off`).
  virtual void on_end(std::uint16_t /*position*/, bool /*ran_off*/, const ShowBlock& /*state*/) {}
};

// Runs the pass. The font is set up first, as the show has it when its first glyph is drawn;
// waits that the text asks for pass in virtual time only.
void run_text_pass(const ShowBlock& block, TextPassObserver& observer);

// How many bytes of the text field the reader takes: up to and including the end marker, or
// the whole field.
std::size_t text_bytes_read(const ShowBlock& block);

}  // namespace marquee
