// Pictures other than PNG, each through its format's own library as Debian ships it: JPEG with
// libjpeg-turbo (and its EXIF orientation with libexif), WebP with libwebp, GIF with giflib.
// Each is read into 8-bit sRGB with alpha.

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "authoring/picture_file.hpp"
#include "kit/input_file.hpp"

namespace marquee {
namespace {

// A compressed picture is far smaller than its pixels: a JPEG or WebP of the largest picture
// taken is a few tens of megabytes, and a file past this cap is refused before it is read.
constexpr std::size_t max_compressed_picture_bytes = 64u << 20;

std::vector<std::uint8_t> whole_file(const std::filesystem::path& path) {
  try {
    return read_input_file(path, max_compressed_picture_bytes, "a picture file");
  } catch (const InputFileError& e) {
    throw PictureFileError(e.what());
  }
}

// The EXIF orientation of a camera's photo (1..8; 1 is upright), from its APP1 marker, as
// libexif reads it.
int exif_orientation(const jpeg_marker_struct& marker) {
  ExifData* exif = exif_data_new_from_data(marker.data, marker.data_length);
  if (!exif) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->size >= 2) {
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
  }
  exif_data_unref(exif);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

// The photo turned upright as its EXIF orientation says a viewer shows it: 2 mirrored, 3 turned
// half round, 4 flipped, 5 transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a
// quarter anticlockwise.
void turn_upright(PictureImage& image, int orientation) {
  if (orientation <= 1) return;
  const int w = image.width, h = image.height;
  const bool swaps = orientation >= 5;
  const int out_w = swaps ? h : w, out_h = swaps ? w : h;
  std::vector<std::uint8_t> out(image.rgba.size());
  for (int y = 0; y < out_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        default:
          sx = w - 1 - y, sy = x;
          break;
      }
      std::copy_n(&image.rgba[(static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) +
                               static_cast<std::size_t>(sx)) *
                              4],
                  4,
                  &out[(static_cast<std::size_t>(y) * static_cast<std::size_t>(out_w) +
                        static_cast<std::size_t>(x)) *
                       4]);
    }
  }
  image.rgba = std::move(out);
  image.width = out_w;
  image.height = out_h;
}

// libjpeg reports errors through a callback that must not return; it jumps back to the setjmp
// of the reading function with the message kept here.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  char warning[JMSG_LENGTH_MAX] = "";  // the first
};

[[noreturn]] void on_jpeg_error(j_common_ptr jpeg) {
  auto* errors = reinterpret_cast<JpegErrors*>(jpeg->err);
  (*jpeg->err->format_message)(jpeg, errors->message);
  std::longjmp(errors->jump, 1);
}
// Warnings (level -1) are kept: a file cut off or damaged reads on, its missing rows grey.
void on_jpeg_message(j_common_ptr jpeg, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(jpeg->err);
  if (level < 0 && errors->warning[0] == '\0') {
    (*jpeg->err->format_message)(jpeg, errors->warning);
  }
}

// The libjpeg part of reading, with nothing of its own left indeterminate by the jump: all
// that it changes after setjmp belongs to the caller. False on a libjpeg error.
bool decode_jpeg(const std::vector<std::uint8_t>& bytes, jpeg_decompress_struct& jpeg,
                 PictureImage& image, std::vector<std::uint8_t>& row, bool& too_large,
                 int& orientation, JpegErrors& errors) {
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&jpeg, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&jpeg, TRUE);
  for (jpeg_saved_marker_ptr marker = jpeg.marker_list; marker; marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 1) orientation = exif_orientation(*marker);
  }
  image.width = static_cast<int>(jpeg.image_width);
  image.height = static_cast<int>(jpeg.image_height);
  if (picture_too_large(jpeg.image_width, jpeg.image_height)) {
    too_large = true;
    return true;
  }
  // CMYK (from print work) is read as it is stored and turned into RGB here; everything else
  // libjpeg-turbo turns into RGB itself.
  const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
  jpeg.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&jpeg);
  const std::size_t width = jpeg.output_width;
  image.rgba.resize(width * jpeg.output_height * 4);
  row.resize(width * 4);
  while (jpeg.output_scanline < jpeg.output_height) {
    std::uint8_t* out = image.rgba.data() + std::size_t{jpeg.output_scanline} * width * 4;
    JSAMPROW rows[1] = {cmyk ? row.data() : out};
    jpeg_read_scanlines(&jpeg, rows, 1);
    if (!cmyk) continue;
    // Adobe's CMYK JPEGs, the usual ones, store the components inverted.
    const bool inverted = jpeg.saw_Adobe_marker;
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* c = &row[4 * x];
      const int k = inverted ? c[3] : 255 - c[3];
      for (std::size_t n = 0; n < 3; ++n) {
        const int ink = inverted ? c[n] : 255 - c[n];
        out[4 * x + n] = static_cast<std::uint8_t>((ink * k + 127) / 255);
      }
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&jpeg);
  return true;
}

std::string gif_error(int code) {
  const char* text = code != 0 ? GifErrorString(code) : nullptr;
  return text ? text : "the file is cut off or broken";
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};

}  // namespace

PictureImage read_picture_jpeg(const std::filesystem::path& path) {
  const std::string name = path.string();
  const std::vector<std::uint8_t> bytes = whole_file(path);
  PictureImage image;
  image.format = "JPEG";
  jpeg_decompress_struct jpeg{};
  JpegErrors errors;
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_jpeg_error;
  errors.manager.emit_message = on_jpeg_message;
  std::vector<std::uint8_t> row;
  bool too_large = false;
  int orientation = 1;
  const bool read = decode_jpeg(bytes, jpeg, image, row, too_large, orientation, errors);
  jpeg_destroy_decompress(&jpeg);
  if (!read) throw PictureFileError(name + ": corrupt JPEG: " + errors.message);
  refuse_too_large(name, static_cast<std::uint64_t>(image.width),
                   static_cast<std::uint64_t>(image.height));
  turn_upright(image, orientation);
  if (errors.warning[0] != '\0') {
    image.warnings.push_back(
        name + ": the JPEG is damaged, read as far as it goes (libjpeg: " + errors.warning + ")");
  }
  return image;
}

PictureImage read_picture_webp(const std::filesystem::path& path) {
  const std::string name = path.string();
  const std::vector<std::uint8_t> bytes = whole_file(path);
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
  if (status != VP8_STATUS_OK) {
    throw PictureFileError(name + (status == VP8_STATUS_NOT_ENOUGH_DATA
                                       ? ": the WebP is cut off"
                                       : ": corrupt WebP (libwebp status " +
                                             std::to_string(static_cast<int>(status)) + ")"));
  }
  if (features.has_animation) {
    throw PictureFileError(name + ": an animated WebP; save the frame to show as a picture");
  }
  PictureImage image;
  image.format = "WebP";
  image.width = features.width;
  image.height = features.height;
  refuse_too_large(name, static_cast<std::uint64_t>(image.width),
                   static_cast<std::uint64_t>(image.height));
  image.rgba.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) *
                    4);
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.rgba.data(), image.rgba.size(),
                          image.width * 4)) {
    // The RIFF header gives the file's length: shorter than that, it was cut off.
    const std::size_t riff = bytes.size() >= 8
                                 ? (std::size_t{bytes[4]} | std::size_t{bytes[5]} << 8 |
                                    std::size_t{bytes[6]} << 16 | std::size_t{bytes[7]} << 24) +
                                       8
                                 : 0;
    throw PictureFileError(name + (riff > bytes.size()
                                       ? ": the WebP is cut off"
                                       : ": corrupt WebP: its image data cannot be decoded"));
  }
  note_transparency(image);
  return image;
}

// The first frame, laid on the logical screen as a viewer shows it: what the frame does not
// cover, and its transparent colour, are transparent.
PictureImage read_picture_gif(const std::filesystem::path& path) {
  const std::string name = path.string();
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpenFileName(path.c_str(), &error));
  if (!gif) throw PictureFileError(name + ": cannot be read as GIF: " + gif_error(error));
  refuse_too_large(name, static_cast<std::uint64_t>(std::max(gif->SWidth, 0)),
                   static_cast<std::uint64_t>(std::max(gif->SHeight, 0)));
  if (DGifSlurp(gif.get()) != GIF_OK) {
    throw PictureFileError(name + ": corrupt GIF: " + gif_error(gif->Error));
  }
  if (gif->ImageCount < 1) throw PictureFileError(name + ": the GIF holds no image");
  const SavedImage& frame = gif->SavedImages[0];
  const GifImageDesc& desc = frame.ImageDesc;
  const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!colours) throw PictureFileError(name + ": the GIF's first image has no colour table");
  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(gif.get(), 0, &control);
  PictureImage image;
  image.format = "GIF";
  image.width = gif->SWidth;
  image.height = gif->SHeight;
  if (image.width < 1 || image.height < 1) throw PictureFileError(name + ": the GIF has no size");
  image.rgba.assign(
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4, 0);
  for (int y = 0; y < desc.Height; ++y) {
    const int screen_y = desc.Top + y;
    if (screen_y < 0 || screen_y >= image.height) continue;
    for (int x = 0; x < desc.Width; ++x) {
      const int screen_x = desc.Left + x;
      if (screen_x < 0 || screen_x >= image.width) continue;
      const int index =
          frame.RasterBits[static_cast<std::size_t>(y) * static_cast<std::size_t>(desc.Width) +
                           static_cast<std::size_t>(x)];
      if (index == control.TransparentColor || index >= colours->ColorCount) continue;
      const GifColorType& c = colours->Colors[index];
      std::uint8_t* out =
          &image.rgba[(static_cast<std::size_t>(screen_y) * static_cast<std::size_t>(image.width) +
                       static_cast<std::size_t>(screen_x)) *
                      4];
      out[0] = c.Red;
      out[1] = c.Green;
      out[2] = c.Blue;
      out[3] = 255;
    }
  }
  note_transparency(image);
  return image;
}

}  // namespace marquee
