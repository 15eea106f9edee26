// The show's picture, a PNG file of any colour type, read as a show folder's picture is.
#include "authoring/picture_file.hpp"
#include "fuzz_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marquee;
  static const fuzz::ScratchFolder scratch;
  const std::filesystem::path file = scratch.write("picture.png", std::span(data, size));
  fuzz::read_or_refuse<PictureFileError>(file.string(), [&] {
    const PictureImage image = read_picture_png(file);
    if (image.width == 320 && image.height == 200 &&
        (image.indexed ? image.indices.size() != 64000 : image.rgba.size() != 4 * 64000)) {
      fuzz::finding("a picture of the show's size without its pixels");
    }
  });
  return 0;
}
