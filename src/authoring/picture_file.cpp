#include "authoring/picture_file.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace marquee {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports errors through a callback that must not return; it jumps back to the
// setjmp of the reading function with the message kept here.
struct PngErrors {
  std::jmp_buf jump;
  char message[256] = "";
  // How far reading got, for the message about a file that is cut off.
  bool in_image = false;
  png_uint_32 row = 0;
  int pass = 0;
  bool ended = false;  // the file ended before libpng had what it needed
};

// Reads like libpng's own reader, but notes where the file ran out.
void read_file_data(png_structp png, png_bytep data, png_size_t length) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, length, file) != length) {
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    errors->ended = true;
    png_error(png, "the file ends early");
  }
}

void on_row_read(png_structp png, png_uint_32 row, int pass) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  errors->row = row;
  errors->pass = pass;
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  std::longjmp(errors->jump, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

namespace {

// The libpng part of reading. Everything that it changes after setjmp belongs to the caller, so
// nothing local to this function is left indeterminate by the jump. False on a libpng error.
bool decode_png(std::FILE* file, PictureImage& image, std::vector<png_bytep>& rows,
                PngErrors& errors) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(errors.message, sizeof errors.message, "out of memory");
    return false;
  }
  if (setjmp(errors.jump)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, file, read_file_data);
  png_set_read_status_fn(png, on_row_read);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // An indexed picture of the show's size keeps its indices; any other is colours to resize.
  image.indexed =
      png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE && width == 320 && height == 200;
  if (picture_too_large(width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;  // refused by the caller, before any pixel is read
  }
  const std::size_t stride = image.indexed ? width : std::size_t{width} * 4;
  (image.indexed ? image.indices : image.rgba).resize(stride * height);
  rows.resize(height);
  if (image.indexed) {
    png_set_packing(png);  // 1, 2 and 4-bit indices to one byte each
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    image.palette_entries = count;
    for (int i = 0; i < count && i < 256; ++i) {
      image.palette8[3 * i] = colours[i].red;
      image.palette8[3 * i + 1] = colours[i].green;
      image.palette8[3 * i + 2] = colours[i].blue;
    }
  } else {
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  std::uint8_t* pixels = image.indexed ? image.indices.data() : image.rgba.data();
  for (std::size_t y = 0; y < height; ++y) rows[y] = pixels + y * stride;
  errors.in_image = true;
  png_read_image(png, rows.data());
  errors.in_image = false;
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

PictureImage read_picture_png(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw PictureFileError(name + ": cannot be opened");
  png_byte signature[8] = {};
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    throw PictureFileError(name + ": not a PNG file");
  }
  PictureImage image;
  std::vector<png_bytep> rows;
  PngErrors errors;
  if (!decode_png(file.get(), image, rows, errors)) {
    std::string where;
    if (errors.in_image) {
      where = " after " + std::to_string(errors.row) + " of its " + std::to_string(image.height) +
              " rows" +
              (errors.pass > 0 ? " in interlace pass " + std::to_string(errors.pass + 1) : "");
    } else {
      where = errors.row > 0 || errors.pass > 0 ? " after its image data" : " in its header";
    }
    if (errors.ended) throw PictureFileError(name + ": the PNG is cut off" + where);
    throw PictureFileError(name + ": corrupt PNG" + where + ": " + errors.message);
  }
  refuse_too_large(name, image.width, image.height);
  if (image.indexed) {
    // A pixel of an index past the palette has no colour: a broken file, not black.
    for (std::size_t i = 0; i < image.indices.size(); ++i) {
      if (image.indices[i] >= image.palette_entries) {
        throw PictureFileError(name + ": pixel (" + std::to_string(i % 320) + ", " +
                               std::to_string(i / 320) + ") has colour index " +
                               std::to_string(image.indices[i]) + ", but the palette has " +
                               std::to_string(image.palette_entries) + " entries");
      }
    }
  } else {
    note_transparency(image);
  }
  return image;
}

void refuse_too_large(const std::string& name, std::uint64_t width, std::uint64_t height) {
  if (picture_too_large(width, height)) {
    throw PictureFileError(name + ": " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels is too large a picture (at most " +
                           std::to_string(max_picture_side) + " pixels a side and " +
                           std::to_string(max_picture_pixels / 1'000'000) + " million in all)");
  }
}

void note_transparency(PictureImage& image) {
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
    if (image.rgba[i] != 0xFF) {
      image.has_transparency = true;
      return;
    }
  }
}

PictureImage read_picture_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw PictureFileError(path.string() + ": cannot be opened");
  std::uint8_t magic[12] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
  file.reset();
  const auto starts = [&](std::string_view with, std::size_t at = 0) {
    return got >= at + with.size() && std::memcmp(magic + at, with.data(), with.size()) == 0;
  };
  if (starts("\x89PNG")) return read_picture_png(path);
  if (starts("\xFF\xD8\xFF")) return read_picture_jpeg(path);
  if (starts("RIFF") && starts("WEBP", 8)) return read_picture_webp(path);
  if (starts("GIF87a") || starts("GIF89a")) return read_picture_gif(path);
  throw PictureFileError(path.string() + ": not a PNG, JPEG, WebP or GIF file");
}

namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void flush_nothing(png_structp) {}

}  // namespace

namespace {

// The libpng part of writing, with the same care about setjmp as decode_png.
bool encode_png(std::vector<std::uint8_t>& out, const png_color* colours,
                std::span<const std::uint8_t> pixels, int width, int height, PngErrors& errors) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(errors.message, sizeof errors.message, "out of memory");
    return false;
  }
  if (setjmp(errors.jump)) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, colours, 256);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels.data()) +
                           static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<std::uint8_t> encode_indexed_png(std::span<const std::uint8_t> pixels,
                                             std::span<const std::uint8_t> palette6, int width,
                                             int height) {
  png_color colours[256];
  for (std::size_t i = 0; i < 256; ++i) {
    const auto eight = [&](std::size_t k) {
      const std::uint8_t v = palette6[3 * i + k];
      return v > 63 ? std::uint8_t{255} : dac_to_8bit(v);
    };
    colours[i] = {eight(0), eight(1), eight(2)};
  }
  std::vector<std::uint8_t> out;
  PngErrors errors;
  if (!encode_png(out, colours, pixels, width, height, errors)) {
    throw PictureFileError(std::string("PNG encoding failed: ") + errors.message);
  }
  return out;
}

}  // namespace marquee
