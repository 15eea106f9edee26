// The DOS screen that `play --dos-screen` starts on: any bytes, as UTF-8 or code page 437, into
// the 80 x 25 cells of the text mode, every one light grey on black.
#include "fuzz_reader.hpp"
#include "window/dos_screen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marquee;
  const TextScreenCells cells = decode_text_screen(std::span(data, size));
  for (std::size_t i = 1; i < cells.size(); i += 2) {
    if (cells[i] != 0x07) fuzz::finding("a cell that is not light grey on black");
  }
  return 0;
}
