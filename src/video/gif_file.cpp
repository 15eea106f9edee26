#include "video/gif_file.hpp"

#include "video/gif_lzw.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <optional>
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
  const std::uint64_t hash = palette_hash(palette);
  auto it = palettes_.find(hash);
  if (it == palettes_.end()) {
    // A show that changes its palette all the time has no palette worth choosing; the survey
    // stops taking new ones so that its memory and the choice stay bounded.
    if (palettes_.size() >= max_palettes) return;
    it = palettes_.emplace(hash, Seen{0, palette}).first;
  }
  ++it->second.frames;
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
    const std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(
        GifMakeMapObject(256, colours_of(o.global_palette).data()), &GifFreeMapObject);
    if (!map) fail("out of memory");
    check(EGifPutScreenDesc(gif, o.width, o.height, 8, 0, map.get()));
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
    if (std::fwrite(bytes, 1, n, self->file) != n) {
      self->write_error = errno;  // giflib only knows that the write failed
      return 0;
    }
    self->bytes_written += n;
    return count;
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("cannot write " + target.string() + ": " + why);
  }
  void check(int status) const {
    if (status == GIF_OK) return;
    if (write_error != 0) fail(std::strerror(write_error));
    fail(gif ? GifErrorString(gif->Error) : "GIF error");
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

  // An image descriptor with its local colour table, if any (giflib copies it). giflib drops its
  // copy of the previous table without freeing it when the next image has none, so it is freed
  // here first.
  void put_descriptor(int left, int top, int width, int height, const ColorMapObject* table) {
    if (!table && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    check(EGifPutImageDesc(gif, left, top, width, height, false, table));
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
      put_descriptor(0, 0, 1, 1, nullptr);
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
    const auto row_bytes = static_cast<std::size_t>(w);
    int x0 = w, x1 = 0, y0 = h, y1 = 0;
    int first = w, last = -1;  // the changed columns of the row before
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* was = &canvas.pixels[static_cast<std::size_t>(y) * w];
      const std::uint8_t* is = &frame.pixels[static_cast<std::size_t>(y) * w];
      // Scaled-up frames repeat rows: a row like the one before differs where that one did.
      const bool repeated = y > 0 && std::memcmp(was, was - row_bytes, row_bytes) == 0 &&
                            std::memcmp(is, is - row_bytes, row_bytes) == 0;
      if (!repeated) {
        first = w;
        last = -1;
        if (!same_palette || std::memcmp(was, is, row_bytes) != 0) {
          first = 0;
          while (first < w && canvas_colours[was[first]] == colours[is[first]]) ++first;
          last = w - 1;
          while (last >= first && canvas_colours[was[last]] == colours[is[last]]) --last;
        }
      }
      if (first > last) continue;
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

  // How the rectangle's colours are written: through the global table, or through a local one
  // that holds just the colours needed (a smaller table means shorter codes).
  struct Table {
    bool local = false;
    std::array<int, 256> code{};  // frame index -> pixel value; -1 where the table lacks the colour
    int transparent = -1;         // the value meaning "unchanged", -1 for none
    std::vector<GifColorType> colours;  // the local table: a power of 2 entries
  };
  // What an unchanged pixel inside the rectangle becomes: always transparent, or its own colour
  // where that continues the run before it. Either shows the same; which compresses better
  // depends on the picture, so both are tried.
  enum class Unchanged : std::uint8_t { transparent, continue_runs };

  // `used`: the frame's indices that the rectangle must be able to show.
  std::optional<Table> global_table(const std::array<bool, 256>& used, bool transparency,
                                    const PackedPalette& colours) const {
    Table table;
    std::array<bool, 256> taken{};
    for (std::size_t i = 0; i < 256; ++i) {
      table.code[i] = global_colours.find(colours[i]);
      if (!used[i]) continue;
      if (table.code[i] < 0) return std::nullopt;
      taken[static_cast<std::size_t>(table.code[i])] = true;
    }
    if (transparency) {
      const auto free = std::ranges::find(taken, false);
      if (free == taken.end()) return std::nullopt;
      table.transparent = static_cast<int>(free - taken.begin());
    }
    return table;
  }

  static std::optional<Table> local_table(const std::array<bool, 256>& used, bool transparency,
                                          const PackedPalette& colours) {
    Table table;
    table.local = true;
    table.code.fill(-1);
    std::unordered_map<std::uint32_t, int> code_of;
    for (std::size_t i = 0; i < 256; ++i) {
      if (!used[i]) continue;
      const auto [it, added] =
          code_of.try_emplace(colours[i], static_cast<int>(table.colours.size()));
      if (added) {
        table.colours.push_back({static_cast<GifByteType>(colours[i] >> 16),
                                 static_cast<GifByteType>(colours[i] >> 8),
                                 static_cast<GifByteType>(colours[i])});
      }
      table.code[i] = it->second;
    }
    if (transparency) {
      if (table.colours.size() == 256) return std::nullopt;
      table.transparent = static_cast<int>(table.colours.size());
    }
    const int entries = static_cast<int>(table.colours.size()) + (transparency ? 1 : 0);
    table.colours.resize(std::size_t{1} << table_bits(entries), GifColorType{0, 0, 0});
    return table;
  }

  // Writes the frame: all of it, or the rectangle `bounds` in which it differs from the canvas,
  // unchanged pixels transparent or not. Of the ways to write it, the shortest is kept.
  void put_frame(const IndexedImage& frame, bool whole) {
    const PackedPalette colours = packed(frame.palette);
    if (whole) bounds = {0, 0, options.width, options.height};
    // Plain copies: clang 14 cannot capture structured bindings in the lambdas below.
    const int x0 = bounds.x0, y0 = bounds.y0, x1 = bounds.x1, y1 = bounds.y1;
    const int w = options.width;
    const auto changed = [&](std::size_t i) {
      return whole || canvas_colours[canvas.pixels[i]] != colours[frame.pixels[i]];
    };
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

    // The global table, unless the palette has changed so far that it lacks a colour needed:
    // then a local table of just the colours needed.
    std::vector<Table> tables;
    if (!whole) {
      const std::array<bool, 256> used = used_indices(false);
      if (auto t = global_table(used, true, colours)) {
        tables.push_back(std::move(*t));
      } else if (auto u = local_table(used, true, colours)) {
        tables.push_back(std::move(*u));
      }
    }
    if (tables.empty()) {
      // The whole frame, or a rectangle that needs all 256 values: no value is left to mean
      // "unchanged", so every pixel is written.
      const std::array<bool, 256> used = used_indices(true);
      if (auto t = global_table(used, false, colours)) {
        tables.push_back(std::move(*t));
      } else {
        tables.push_back(*local_table(used, false, colours));
      }
    }

    // Each way of writing the rectangle is coded on a thread of its own; the shortest is kept.
    const std::size_t area = static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0);
    std::size_t ways = 0;
    for (const Table& table : tables) {
      for (const Unchanged unchanged : {Unchanged::transparent, Unchanged::continue_runs}) {
        if (table.transparent < 0 && unchanged == Unchanged::continue_runs) continue;
        Trial& trial = trials[ways++];
        trial.table = &table;
        trial.when_full = LzwWhenFull::restart;
        trial.code_size =
            table.local ? std::max(2, table_bits(static_cast<int>(table.colours.size()))) : 8;
        trial.values.resize(area);
        int previous = -1;
        std::uint8_t* value = trial.values.data();
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const int own = table.code[frame.pixels[i]];
            int v = table.transparent;
            if (table.transparent < 0 || changed(i) ||
                (unchanged == Unchanged::continue_runs && own >= 0 && own == previous)) {
              v = own;
            }
            *value++ = static_cast<std::uint8_t>(v);
            previous = v;
          }
        }
        // The same values with the dictionary kept when full.
        Trial& keeping = trials[ways++];
        keeping.table = &table;
        keeping.code_size = trial.code_size;
        keeping.when_full = LzwWhenFull::keep_while_it_pays;
        keeping.values = trial.values;
      }
    }
    const auto code = [](Trial& trial) {
      trial.codes.clear();
      trial.lzw.encode(trial.values, trial.code_size, trial.when_full, trial.codes);
    };
    std::array<std::future<void>, max_trials> coding;
    for (std::size_t t = 1; t < ways; ++t) {
      coding[t] = std::async(std::launch::async, code, std::ref(trials[t]));
    }
    code(trials[0]);
    for (std::size_t t = 1; t < ways; ++t) coding[t].get();
    const auto cost = [](const Trial& trial) {
      return trial.codes.size() + (trial.table->local ? 3 * trial.table->colours.size() : 0);
    };
    const Trial* chosen = &trials[0];
    for (std::size_t t = 1; t < ways; ++t) {
      if (cost(trials[t]) < cost(*chosen)) chosen = &trials[t];
    }

    put_control(chosen->table->transparent);
    std::unique_ptr<ColorMapObject, decltype(&GifFreeMapObject)> map(nullptr, &GifFreeMapObject);
    if (chosen->table->local) {
      map.reset(GifMakeMapObject(static_cast<int>(chosen->table->colours.size()),
                                 chosen->table->colours.data()));
      if (!map) fail("out of memory");
    }
    put_descriptor(x0, y0, x1 - x0, y1 - y0, map.get());
    // The code size came with the descriptor; the codes follow in blocks of 255 bytes.
    const std::vector<std::uint8_t>& codes = chosen->codes;
    GifByteType block[256];
    for (std::size_t at = 0; at < codes.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
      block[0] = static_cast<GifByteType>(n);
      std::memcpy(block + 1, codes.data() + at, n);
      check(at == 0 ? EGifPutCode(gif, chosen->code_size, block) : EGifPutCodeNext(gif, block));
    }
    check(EGifPutCodeNext(gif, nullptr));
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
    if (status != GIF_OK)
      fail(write_error != 0 ? std::strerror(write_error) : GifErrorString(error));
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
  int write_error = 0;  // errno of a failed write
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
  // One way of writing a rectangle: its pixel values and their codes.
  struct Trial {
    const Table* table = nullptr;
    int code_size = 8;
    LzwWhenFull when_full = LzwWhenFull::restart;
    std::vector<std::uint8_t> values, codes;
    GifLzwEncoder lzw;
  };
  static constexpr std::size_t max_trials = 4;
  std::array<Trial, max_trials> trials;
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
