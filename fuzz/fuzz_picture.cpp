// The show's picture, a PNG, JPEG, WebP or GIF file, read as a show folder's picture is, and a
// small one fitted to the screen.
#include "authoring/picture_file.hpp"
#include "authoring/picture_fit.hpp"
#include "fuzz_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marquee;
  static const fuzz::ScratchFolder scratch;
  const std::filesystem::path file = scratch.write("picture", std::span(data, size));
  fuzz::read_or_refuse<PictureFileError>(file.string(), [&] {
    const PictureImage image = read_picture_file(file);
    const std::size_t pixels =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (image.indexed ? image.indices.size() != pixels : image.rgba.size() != 4 * pixels) {
      fuzz::finding("a picture without all of its pixels");
    }
    if (!image.indexed && pixels <= 4096) {
      if (fit_picture(image, PictureFit::contain, {0, 0, 0}).size() != 4 * 64000) {
        fuzz::finding("a fitted picture of another size than the screen's");
      }
    }
  });
  return 0;
}
