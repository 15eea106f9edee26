#include "formats/png_file.hpp"

#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "formats/output_path.hpp"
#include "kit/input_file.hpp"

namespace marquee {
namespace {

// libpng's own handlers print to stderr; the failure is told once, by the caller.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void quiet_warning(png_structp, png_const_charp) {}

// One PNG file through libpng: `describe` sets the header chunks, `row(y)` gives row y as libpng
// takes it, one pixel a byte when `pack` (libpng packs them to the header's depth).
template <class Describe, class Row>
void write_png_file(const std::filesystem::path& path, const std::filesystem::path& shown_as,
                    int height, bool pack, Describe&& describe, Row&& row) {
  const std::string name = (shown_as.empty() ? path : shown_as).string();
  OutputStream file(path, name);
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw ImageFileError("cannot write " + name + ": out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    file.close();  // says why, when a write failed
    throw ImageFileError("cannot write " + name + ": libpng failed");
  }
  png_init_io(png, file.get());
  describe(png, info);
  png_write_info(png, info);
  if (pack) png_set_packing(png);  // a transformation: set once the header is written
  for (int y = 0; y < height; ++y) png_write_row(png, row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  file.close();
}

// Pixels per unit: a pixel's width over its height is y / x.
void set_pixel_aspect(png_structp png, png_infop info, int aspect_x, int aspect_y) {
  png_set_pHYs(png, info, static_cast<png_uint_32>(aspect_y), static_cast<png_uint_32>(aspect_x),
               PNG_RESOLUTION_UNKNOWN);
}

}  // namespace

void write_png(const std::filesystem::path& path, const RgbImage& image,
               const std::filesystem::path& shown_as) {
  write_png_file(
      path, shown_as, image.height, false,
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        set_pixel_aspect(png, info, image.pixel_aspect_x, image.pixel_aspect_y);
      },
      [&](int y) {
        return const_cast<png_bytep>(image.rgb.data() +
                                     static_cast<std::size_t>(y) * image.width * 3);
      });
}

void write_png(const std::filesystem::path& path, const IndexedImage& image, PixelAspect aspect,
               const std::filesystem::path& shown_as) {
  // The entries in use, and for each the first entry of the same colour: the file's palette
  // holds each colour once.
  std::array<bool, 256> used{};
  // A scaled frame repeats each row several times: a row the same as the one before it adds no
  // entry and is sent to libpng as the same mapped row.
  const auto width = static_cast<std::size_t>(image.width);
  const auto repeats_row_above = [&](int y) {
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * width;
    return y > 0 && std::memcmp(row, row - width, width) == 0;
  };
  for (int y = 0; y < image.height; ++y) {
    if (repeats_row_above(y)) continue;
    const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(y) * width;
    for (std::size_t x = 0; x < width; ++x) used[row[x]] = true;
  }
  std::array<std::uint8_t, 256> to_file{};
  std::array<png_color, 256> colours{};
  int count = 0;
  for (int e = 0; e < 256; ++e) {
    if (!used[e]) continue;
    const png_color c{image.palette[3 * e], image.palette[3 * e + 1], image.palette[3 * e + 2]};
    int same = 0;
    while (same < count && std::memcmp(&colours[same], &c, sizeof c) != 0) ++same;
    if (same == count) colours[count++] = c;
    to_file[e] = static_cast<std::uint8_t>(same);
  }
  if (count == 0) count = 1;  // an empty image still has a palette
  const int depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  std::vector<std::uint8_t> row_buffer(width);
  write_png_file(
      path, shown_as, image.height, depth < 8,
      [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), depth, PNG_COLOR_TYPE_PALETTE,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, colours.data(), count);
        set_pixel_aspect(png, info, aspect.x, aspect.y);
        // Palette pictures compress best unfiltered (filters predict brightness, not indices).
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
      },
      [&](int y) {
        // libpng copies each row before packing it, so the mapped row stays as it is.
        if (repeats_row_above(y)) return row_buffer.data();
        const std::uint8_t* from = image.pixels.data() + static_cast<std::size_t>(y) * width;
        for (std::size_t x = 0; x < width; ++x) row_buffer[x] = to_file[from[x]];
        return row_buffer.data();
      });
}

void check_png_chunks(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::vector<std::uint8_t> bytes;
  try {
    bytes = read_input_file(path, max_png_file_bytes, "a PNG file");
  } catch (const InputFileError& e) {
    throw ImageFileError(e.what());
  }
  constexpr std::size_t signature = 8, frame = 12;  // length, type and CRC around the data
  if (bytes.size() < signature || png_sig_cmp(bytes.data(), 0, signature) != 0) return;
  for (std::size_t at = signature; bytes.size() - at >= frame;) {
    const std::uint32_t length = std::uint32_t{bytes[at]} << 24 |
                                 std::uint32_t{bytes[at + 1]} << 16 |
                                 std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    const std::string type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    // A claim beyond the largest file read is no file cut short but a forged length; one
    // within it costs libpng no more than that, and a cut-off file is libpng's to describe.
    if (length > max_png_file_bytes) {
      throw ImageFileError(name + ": the " + type + " chunk at byte " + std::to_string(at) +
                           " claims " + std::to_string(length) + " bytes; the file has " +
                           std::to_string(bytes.size() - at - frame) + " after it");
    }
    if (length > bytes.size() - at - frame) return;
    if (type == "IEND") return;
    at += frame + length;
  }
}

RgbImage read_png(const std::filesystem::path& path) {
  check_png_chunks(path);
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&reader, path.c_str())) {
    throw ImageFileError(path.string() + ": " + reader.message);
  }
  reader.format = PNG_FORMAT_RGB;
  RgbImage image;
  image.width = static_cast<int>(reader.width);
  image.height = static_cast<int>(reader.height);
  image.rgb.resize(PNG_IMAGE_SIZE(reader));
  if (!png_image_finish_read(&reader, nullptr, image.rgb.data(), 0, nullptr)) {
    throw ImageFileError(path.string() + ": " + reader.message);
  }
  return image;
}

std::string frame_file_name(std::uint64_t frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(frame));
  return name;
}

}  // namespace marquee
