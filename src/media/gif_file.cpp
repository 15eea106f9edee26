#include "media/gif_file.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace marquee {
namespace {

__extension__ typedef unsigned __int128 Wide;

using PackedPalette = std::array<std::uint32_t, 256>;

PackedPalette packed(const RgbPalette& palette) {
  PackedPalette out;
  for (std::size_t i = 0; i < 256; ++i) {
    out[i] = std::uint32_t{palette[3 * i]} << 16 | std::uint32_t{palette[3 * i + 1]} << 8 |
             palette[3 * i + 2];
  }
  return out;
}

std::uint64_t palette_hash(const RgbPalette& palette) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : palette) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Colour -> index of its first entry in a palette.
class ColourIndex {
 public:
  explicit ColourIndex(const PackedPalette& palette) {
    for (int i = 255; i >= 0; --i) index_[palette[static_cast<std::size_t>(i)]] = i;
  }
  int find(std::uint32_t colour) const {
    const auto it = index_.find(colour);
    return it == index_.end() ? -1 : it->second;
  }
  bool contains_all(const PackedPalette& palette) const {
    return std::ranges::all_of(palette, [&](std::uint32_t c) { return index_.contains(c); });
  }

 private:
  std::unordered_map<std::uint32_t, int> index_;
};

int table_bits(int entries) {
  int bits = 1;
  while ((1 << bits) < entries) ++bits;
  return bits;
}

}  // namespace

std::uint64_t centiseconds_at_retrace(std::uint64_t k) {
  const Wide cu = Wide{k} * frame_cu;
  return static_cast<std::uint64_t>((cu * 100 + second_cu / 2) / second_cu);
}

// ---- the global colour table ------------------------------------------------------------------

void GifPaletteSurvey::add(const RgbPalette& palette) {
  Seen& seen = palettes_[palette_hash(palette)];
  if (seen.frames++ == 0) seen.palette = palette;
}

RgbPalette GifPaletteSurvey::best() const {
  std::vector<const Seen*> seen;
  for (const auto& [hash, s] : palettes_) seen.push_back(&s);
  // Frames first, then the bytes, so that the choice does not depend on the hash table's order.
  std::ranges::sort(seen, [](const Seen* a, const Seen* b) {
    return a->frames != b->frames ? a->frames > b->frames : a->palette < b->palette;
  });
  if (seen.empty()) return {};
  // A frame whose colours all appear in the global table needs no table of its own, whatever
  // order they are in (colour cycling only moves colours between entries). The most frequent
  // palettes are the candidates; a show that changes its palette every frame has no good one.
  constexpr std::size_t candidates = 32;
  std::vector<PackedPalette> colours_of_seen;
  for (const Seen* s : seen) colours_of_seen.push_back(packed(s->palette));
  const Seen* best = seen.front();
  std::uint64_t best_frames = 0;
  for (std::size_t c = 0; c < std::min(candidates, seen.size()); ++c) {
    const ColourIndex colours(colours_of_seen[c]);
    std::uint64_t frames = 0;
    for (std::size_t s = 0; s < seen.size(); ++s) {
      if (colours.contains_all(colours_of_seen[s])) frames += seen[s]->frames;
    }
    if (frames > best_frames) {
      best_frames = frames;
      best = seen[c];
    }
  }
  return best->palette;
}

// ---- the writer -------------------------------------------------------------------------------

// The open file and giflib's state, released however far the set-up got.
struct GifHandles {
  GifHandles() = default;
  GifHandles(const GifHandles&) = delete;
  GifHandles& operator=(const GifHandles&) = delete;
  ~GifHandles() {
    if (gif) EGifCloseFile(gif, nullptr);
    if (file) std::fclose(file);
  }
  std::FILE* file = nullptr;
  GifFileType* gif = nullptr;
};

struct GifAnimationWriter::Impl : GifHandles {
  Impl(const std::filesystem::path& path, const std::filesystem::path& target_path,
       const GifOptions& o)
      : target(target_path),
        options(o),
        global(packed(o.global_palette)),
        global_colours(global),
        end_cs(centiseconds_at_retrace(o.end_frame)) {
    file = std::fopen(path.c_str(), "wb");
    if (!file) fail(std::strerror(errno));
    int error = 0;
    gif = EGifOpen(this, &Impl::write, &error);
    if (!gif) fail(GifErrorString(error));
    EGifSetGifVersion(gif, true);
    gif->AspectByte = o.aspect_byte;
    ColorMapObject* map = GifMakeMapObject(256, colours_of(o.global_palette).data());
    const int status = EGifPutScreenDesc(gif, o.width, o.height, 8, 0, map);
    GifFreeMapObject(map);
    check(status);
    // The NETSCAPE2.0 application extension with a loop count of 0: repeat for ever.
    static const char netscape[] = "NETSCAPE2.0";
    static const GifByteType loop_forever[3] = {1, 0, 0};
    check(EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE));
    check(EGifPutExtensionBlock(gif, 11, netscape));
    check(EGifPutExtensionBlock(gif, 3, loop_forever));
    check(EGifPutExtensionTrailer(gif));
    row.resize(static_cast<std::size_t>(o.width));
  }

  static int write(GifFileType* gif_file, const GifByteType* bytes, int count) {
    auto* self = static_cast<Impl*>(gif_file->UserData);
    const auto n = static_cast<std::size_t>(count);
    if (std::fwrite(bytes, 1, n, self->file) != n) return 0;
    self->bytes_written += n;
    return count;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error(target.string() + ": cannot be written: " + why);
  }
  void check(int status) const {
    if (status != GIF_OK) fail(gif ? GifErrorString(gif->Error) : "GIF error");
  }

  static std::array<GifColorType, 256> colours_of(const RgbPalette& palette) {
    std::array<GifColorType, 256> colours;
    for (std::size_t i = 0; i < 256; ++i) {
      colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    }
    return colours;
  }

  // A graphic control extension whose delay is filled in once the next frame is known.
  void put_control(int transparent) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;  // frames draw over what is there
    control.UserInputFlag = false;
    control.DelayTime = 0;
    control.TransparentColor = transparent;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // Introducer, label and block size come before the packed byte and the delay.
    delay_offset = static_cast<long>(bytes_written) + 4;
    check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension));
  }

  void patch_delay(std::uint16_t cs) {
    const unsigned char le[2] = {static_cast<unsigned char>(cs & 0xFF),
                                 static_cast<unsigned char>(cs >> 8)};
    if (std::fseek(file, delay_offset, SEEK_SET) != 0 || std::fwrite(le, 1, 2, file) != 2 ||
        std::fseek(file, 0, SEEK_END) != 0) {
      fail(std::strerror(errno));
    }
  }

  // Ends the frame on screen at `now_cs`. A delay has 16 bits (655.35 s); a longer still stretch
  // goes on in invisible one-pixel frames.
  void end_current(std::uint64_t now_cs) {
    std::uint64_t remaining = now_cs - start_cs;
    constexpr std::uint64_t longest = 0xFFFF;
    patch_delay(static_cast<std::uint16_t>(std::min(remaining, longest)));
    remaining -= std::min(remaining, longest);
    while (remaining > 0) {
      put_control(0);
      patch_delay(static_cast<std::uint16_t>(std::min(remaining, longest)));
      remaining -= std::min(remaining, longest);
      check(EGifPutImageDesc(gif, 0, 0, 1, 1, false, nullptr));
      GifPixelType transparent = 0;
      check(EGifPutLine(gif, &transparent, 1));
      ++images;
    }
  }

  void add(std::uint64_t k, const IndexedImage& frame) {
    if (k != next_k || k >= options.end_frame || frame.width != options.width ||
        frame.height != options.height) {
      throw std::logic_error("GIF frames must come once per retrace, at the animation's size");
    }
    ++next_k;
    const std::uint64_t now_cs = centiseconds_at_retrace(k);
    if (k > 0) {
      if (now_cs - start_cs < min_delay_cs || end_cs - now_cs < min_delay_cs) return;
      end_current_if_changed(now_cs, frame);
    } else {
      put_frame(frame, /*whole=*/true);
      start_cs = now_cs;
    }
  }

  void end_current_if_changed(std::uint64_t now_cs, const IndexedImage& frame) {
    const PackedPalette colours = packed(frame.palette);
    const bool same_palette = frame.palette == canvas.palette;
    const int w = options.width, h = options.height;
    int x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* was = &canvas.pixels[static_cast<std::size_t>(y) * w];
      const std::uint8_t* is = &frame.pixels[static_cast<std::size_t>(y) * w];
      if (same_palette && std::memcmp(was, is, static_cast<std::size_t>(w)) == 0) continue;
      int first = 0;
      while (first < w && canvas_colours[was[first]] == colours[is[first]]) ++first;
      if (first == w) continue;
      int last = w - 1;
      while (canvas_colours[was[last]] == colours[is[last]]) --last;
      x0 = std::min(x0, first);
      x1 = std::max(x1, last + 1);
      y0 = std::min(y0, y);
      y1 = y + 1;
    }
    if (y1 == 0) return;  // nothing that a viewer could see has changed
    end_current(now_cs);
    bounds = {x0, y0, x1, y1};
    put_frame(frame, /*whole=*/false);
    start_cs = now_cs;
  }

  // Writes the frame: all of it, or the rectangle `bounds` in which it differs from the canvas,
  // with pixels that kept their colour transparent (long runs of one index compress well).
  void put_frame(const IndexedImage& frame, bool whole) {
    const PackedPalette colours = packed(frame.palette);
    if (whole) bounds = {0, 0, options.width, options.height};
    const auto [x0, y0, x1, y1] = bounds;
    const int w = options.width;
    const auto changed = [&](std::size_t i) {
      return whole || canvas_colours[canvas.pixels[i]] != colours[frame.pixels[i]];
    };
    // The frame's indices that the rectangle needs, with or without the unchanged pixels.
    const auto used_indices = [&](bool all) {
      std::array<bool, 256> used{};
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * w + x;
          if (all || changed(i)) used[frame.pixels[i]] = true;
        }
      }
      return used;
    };
    std::array<bool, 256> used = used_indices(whole);
    std::array<GifPixelType, 256> map{};
    bool local = false;
    int transparent = -1;
    int entries = 0;
    const auto choose_table = [&] {
      // The global table when it holds every colour needed, else the frame's palette.
      local = false;
      std::array<bool, 256> taken{};
      for (std::size_t i = 0; i < 256 && !local; ++i) {
        if (!used[i]) continue;
        const int g = global_colours.find(colours[i]);
        if (g < 0) {
          local = true;
        } else {
          map[i] = static_cast<GifPixelType>(g);
          taken[static_cast<std::size_t>(g)] = true;
        }
      }
      if (local) {
        taken = used;
        for (std::size_t i = 0; i < 256; ++i) map[i] = static_cast<GifPixelType>(i);
      }
      transparent = -1;
      int highest = 0;
      for (int i = 0; i < 256; ++i) {
        if (taken[static_cast<std::size_t>(i)])
          highest = i;
        else if (transparent < 0)
          transparent = i;
      }
      entries = local ? std::max(highest, transparent) + 1 : 256;
    };
    choose_table();
    if (!whole && transparent < 0) {
      // All 256 indices are needed: no index is left to mean "unchanged", so the rectangle is
      // written in full.
      whole = true;
      used = used_indices(true);
      choose_table();
    }
    if (whole) transparent = -1;

    put_control(transparent);
    ColorMapObject* table = nullptr;
    if (local) {
      const int size = 1 << table_bits(entries);
      table = GifMakeMapObject(size, colours_of(frame.palette).data());
      if (!table) fail("out of memory");
    }
    const int status = EGifPutImageDesc(gif, x0, y0, x1 - x0, y1 - y0, false, table);
    if (table) GifFreeMapObject(table);
    check(status);
    const GifPixelType clear = static_cast<GifPixelType>(std::max(transparent, 0));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        row[static_cast<std::size_t>(x - x0)] = changed(i) ? map[frame.pixels[i]] : clear;
      }
      check(EGifPutLine(gif, row.data(), x1 - x0));
    }
    ++images;
    canvas.pixels = frame.pixels;
    canvas.palette = frame.palette;
    canvas_colours = colours;
  }

  void finish() {
    if (next_k != options.end_frame) {
      throw std::logic_error("GIF animation finished before its last retrace");
    }
    if (options.end_frame > 0) end_current(end_cs);
    int error = 0;
    const int status = EGifCloseFile(gif, &error);
    gif = nullptr;
    if (status != GIF_OK) fail(GifErrorString(error));
    const int closed = std::fclose(file);
    file = nullptr;
    if (closed != 0) fail(std::strerror(errno));
  }

  std::filesystem::path target;
  GifOptions options;
  PackedPalette global;
  ColourIndex global_colours;
  std::uint64_t end_cs;
  std::uint64_t bytes_written = 0;
  long delay_offset = 0;
  std::uint64_t next_k = 0;
  std::uint64_t start_cs = 0;  // when the frame on screen began
  std::uint64_t images = 0;
  IndexedImage canvas;  // what a viewer shows after the frames written so far
  PackedPalette canvas_colours{};
  struct {
    int x0, y0, x1, y1;
  } bounds{};
  std::vector<GifPixelType> row;
};

GifAnimationWriter::GifAnimationWriter(const std::filesystem::path& path,
                                       const std::filesystem::path& target,
                                       const GifOptions& options)
    : impl_(std::make_unique<Impl>(path, target, options)) {}

GifAnimationWriter::~GifAnimationWriter() = default;

void GifAnimationWriter::add_frame(std::uint64_t k, const IndexedImage& frame) {
  impl_->add(k, frame);
}

void GifAnimationWriter::finish() {
  impl_->finish();
}

std::uint64_t GifAnimationWriter::images_written() const {
  return impl_->images;
}

}  // namespace marquee
