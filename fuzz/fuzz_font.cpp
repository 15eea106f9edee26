// Font files by content: PSF 1, PSF 2 and BDF (the targets font_psf and font_bdf, which differ
// in their seeds). A font that reads has 256 glyphs of its height.
#include "authoring/font_file.hpp"
#include "fuzz_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marquee;
  fuzz::read_or_refuse<FontFileError>("fuzz.font", [&] {
    const SlotFont font = parse_font(std::span(data, size), "fuzz.font");
    if (font.height < 1 || font.height > 16 || font.glyphs.size() != 256u * font.height) {
      fuzz::finding("a font of the wrong shape");
    }
  });
  return 0;
}
