// A PNG grid font, read from a file as a show folder's fonts are.
#include "authoring/font_file.hpp"
#include "fuzz_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marquee;
  static const fuzz::ScratchFolder scratch;
  const std::filesystem::path file = scratch.write("grid.png", std::span(data, size));
  fuzz::read_or_refuse<FontFileError>(file.string(), [&] {
    const SlotFont font = read_font_file(file);
    if (font.height < 1 || font.height > 16 || font.glyphs.size() != 256u * font.height) {
      fuzz::finding("a font of the wrong shape");
    }
  });
  return 0;
}
