#include "authoring/quantise.hpp"

#include <libimagequant.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "authoring/picture_file.hpp"

namespace marquee {
namespace {

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

using Rgb8 = std::array<int, 3>;

Rgb8 expand(const Rgb6& c) {
  return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
}

int distance(const Rgb8& a, const Rgb8& b) {
  int sum = 0;
  for (int k = 0; k < 3; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum;
}

// A colour as one number; components above 63 (kept only to rebuild a block as it was) stay
// apart too.
int key6(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r << 16 | g << 8 | b;
}

// Where in `candidates` the colour nearest to `colour` is.
std::size_t nearest_index(const Rgb8& colour,
                          const std::vector<std::pair<std::uint8_t, Rgb8>>& candidates) {
  int best = std::numeric_limits<int>::max();
  std::size_t at = 0;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const int d = distance(colour, candidates[k].second);
    if (d < best) {
      best = d;
      at = k;
    }
  }
  return at;
}

// The entry among `candidates` whose colour lies nearest to `colour`.
std::uint8_t nearest(const Rgb8& colour,
                     const std::vector<std::pair<std::uint8_t, Rgb8>>& candidates) {
  return candidates.empty() ? std::uint8_t{0} : candidates[nearest_index(colour, candidates)].first;
}

void check(liq_error error, const char* what) {
  if (error != LIQ_OK) {
    throw std::runtime_error(std::string("the quantiser failed to ") + what +
                             " (libimagequant error " + std::to_string(static_cast<int>(error)) +
                             ")");
  }
}

// The quantiser's palette for `palette_size` colours at most, with the held colours among
// them, at the DAC's 6 bits.
struct LiqRun {
  LiqPtr<liq_attr> attr;
  LiqPtr<liq_image> image;
  LiqPtr<liq_result> result;
};

LiqRun run_quantiser(std::vector<std::uint8_t>& opaque, std::vector<std::uint8_t>& importance,
                     int width, int height, std::size_t palette_size,
                     const std::vector<std::pair<std::uint8_t, Rgb8>>& unique_fixed) {
  LiqRun run;
  run.attr.reset(liq_attr_create());
  if (!run.attr) throw std::runtime_error("the quantiser could not start");
  check(liq_set_max_colors(run.attr.get(), static_cast<int>(palette_size)),
        "take the colour count");
  // The pixels are at the DAC's 6 bits already, and the palette is taken to 6 bits after, with
  // colours that come out equal merged: posterising inside the quantiser would only cost colours.
  check(liq_set_min_posterization(run.attr.get(), 0), "take the posterisation");
  check(liq_set_speed(run.attr.get(), 3), "take the speed");
  run.image.reset(liq_image_create_rgba(run.attr.get(), opaque.data(), width, height, 0));
  if (!run.image) throw std::runtime_error("the quantiser could not take the picture");
  check(liq_image_set_importance_map(run.image.get(), importance.data(), importance.size(),
                                     LIQ_COPY_PIXELS),
        "take the importance map");
  for (const auto& [entry, c] : unique_fixed) {
    check(liq_image_add_fixed_color(
              run.image.get(),
              liq_color{static_cast<unsigned char>(c[0]), static_cast<unsigned char>(c[1]),
                        static_cast<unsigned char>(c[2]), 255}),
          "hold a colour");
  }
  liq_result* raw_result = nullptr;
  check(liq_image_quantize(run.image.get(), run.attr.get(), &raw_result), "choose the colours");
  run.result.reset(raw_result);
  return run;
}

Rgb6 to_6bit(const liq_color& q) {
  return {dac_from_8bit(q.r), dac_from_8bit(q.g), dac_from_8bit(q.b)};
}

// How many of the quantiser's colours are the same at 6 bits as another of them.
std::size_t duplicates_of(const liq_palette& palette) {
  std::unordered_map<int, int> seen;
  std::size_t duplicates = 0;
  for (unsigned k = 0; k < palette.count; ++k) {
    const Rgb6 c = to_6bit(palette.entries[k]);
    if (!seen.try_emplace(key6(c[0], c[1], c[2]), 0).second) ++duplicates;
  }
  return duplicates;
}

double psnr_of(std::span<const std::uint8_t> rgba, const QuantisedPicture& out) {
  std::uint64_t squared = 0;
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const int shown = dac_to_8bit(out.palette[3 * out.pixels[i] + k] & 63);
      const int d = shown - rgba[4 * i + k];
      squared += static_cast<std::uint64_t>(d * d);
    }
  }
  if (squared == 0) return std::numeric_limits<double>::infinity();
  const double mean = static_cast<double>(squared) / static_cast<double>(3 * out.pixels.size());
  return 10.0 * std::log10(255.0 * 255.0 / mean);
}

}  // namespace

QuantisedPicture quantise_picture(std::span<const std::uint8_t> rgba, int width, int height,
                                  const QuantiseOptions& options) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  QuantisedPicture out;
  out.pixels.assign(count, 0);

  std::vector<std::uint8_t> free_entries;
  std::vector<std::pair<std::uint8_t, Rgb8>> held;  // every entry that keeps its colour
  std::unordered_map<int, std::uint8_t> exclusive_by_colour, fixed_by_colour;
  std::vector<std::pair<std::uint8_t, Rgb8>> unique_fixed;
  for (int i = 0; i < 256; ++i) {
    const auto entry = static_cast<std::uint8_t>(i);
    if (options.kept[entry]) {
      for (std::size_t k = 0; k < 3; ++k) out.palette[3 * entry + k] = (*options.kept[entry])[k];
      continue;
    }
    const std::optional<Rgb6>& colour =
        options.exclusive[entry] ? options.exclusive[entry] : options.fixed[entry];
    if (!colour) {
      free_entries.push_back(entry);
      continue;
    }
    for (std::size_t k = 0; k < 3; ++k) out.palette[3 * entry + k] = (*colour)[k];
    held.emplace_back(entry, expand(*colour));
    const int key = key6((*colour)[0], (*colour)[1], (*colour)[2]);
    if (options.exclusive[entry]) {
      exclusive_by_colour.try_emplace(key, entry);
    } else if (fixed_by_colour.try_emplace(key, entry).second) {
      unique_fixed.push_back(held.back());
    }
  }

  // Pixels painted in an exclusive colour are set aside: the quantiser does not spend free
  // entries on them, and they get their entry whatever the remapping makes of them.
  std::vector<std::uint8_t> importance(count, 255);
  std::vector<int> exclusive_entry(count, -1);
  std::vector<int> keys(count);
  std::size_t left_to_quantise = 0;
  // The distinct colours left, in the order the picture first shows them, with their entries.
  std::unordered_map<int, int> entry_of_colour;
  std::vector<int> new_colours;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = &rgba[4 * i];
    keys[i] = key6(dac_from_8bit(p[0]), dac_from_8bit(p[1]), dac_from_8bit(p[2]));
    const auto found = exclusive_by_colour.find(keys[i]);
    if (found != exclusive_by_colour.end()) {
      exclusive_entry[i] = found->second;
      importance[i] = 0;
      continue;
    }
    ++left_to_quantise;
    if (entry_of_colour.contains(keys[i])) continue;
    const auto fixed = fixed_by_colour.find(keys[i]);
    entry_of_colour[keys[i]] = fixed != fixed_by_colour.end() ? fixed->second : -1;
    if (fixed == fixed_by_colour.end()) new_colours.push_back(keys[i]);
  }
  out.distinct_colours = entry_of_colour.size();

  const std::size_t palette_size = free_entries.size() + unique_fixed.size();
  if (new_colours.size() <= free_entries.size()) {
    // Every colour fits: each new colour takes a free entry, and the picture is exact.
    for (std::size_t k = 0; k < new_colours.size(); ++k) {
      const std::uint8_t entry = free_entries[k];
      const int key = new_colours[k];
      out.palette[3 * entry] = static_cast<std::uint8_t>(key >> 16);
      out.palette[3 * entry + 1] = static_cast<std::uint8_t>(key >> 8);
      out.palette[3 * entry + 2] = static_cast<std::uint8_t>(key);
      entry_of_colour[key] = entry;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (exclusive_entry[i] < 0)
        out.pixels[i] = static_cast<std::uint8_t>(entry_of_colour[keys[i]]);
    }
    out.exact = true;
  } else if (!free_entries.empty() && palette_size >= 2) {
    // The quantiser sees the colours as the DAC would show them, and works on opaque pixels:
    // alpha means nothing to the show.
    std::vector<std::uint8_t> opaque(4 * count);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < 3; ++k)
        opaque[4 * i + k] = dac_to_8bit(dac_from_8bit(rgba[4 * i + k]));
      opaque[4 * i + 3] = 255;
    }
    // Colours that the quantiser makes apart but that come out equal at 6 bits waste
    // entries: asked for that many more, it fills them with colours of their own.
    LiqRun run = run_quantiser(opaque, importance, width, height, palette_size, unique_fixed);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const liq_palette* palette = liq_get_palette(run.result.get());
      const std::size_t distinct = palette->count - duplicates_of(*palette);
      if (distinct >= palette_size || palette->count < palette_size) break;
      const std::size_t ask =
          std::min<std::size_t>(256, palette->count + (palette_size - distinct));
      if (ask <= palette->count) break;
      LiqRun more = run_quantiser(opaque, importance, width, height, ask, unique_fixed);
      const liq_palette* wider = liq_get_palette(more.result.get());
      if (wider->count - duplicates_of(*wider) > palette_size) break;
      run = std::move(more);
    }
    check(liq_set_dithering_level(run.result.get(), options.dither ? 1.0f : 0.0f), "set dithering");
    std::vector<std::uint8_t> remapped(count);
    check(liq_write_remapped_image(run.result.get(), run.image.get(), remapped.data(),
                                   remapped.size()),
          "remap the picture");
    out.dithered = options.dither;
    const liq_palette* palette = liq_get_palette(run.result.get());

    // The quantiser's palette holds the fixed colours somewhere among its own; each fixed
    // colour claims the entry nearest to it (posterisation may have moved it a little), and
    // the other colours go to the free entries in order, a colour equal at 6 bits to one
    // already placed sharing its entry.
    std::vector<int> entry_of(palette->count, -1);
    for (const auto& [entry, c] : unique_fixed) {
      int best = std::numeric_limits<int>::max(), at = -1;
      for (unsigned k = 0; k < palette->count; ++k) {
        if (entry_of[k] >= 0) continue;
        const liq_color& q = palette->entries[k];
        const int d = distance(c, {q.r, q.g, q.b});
        if (d < best) best = d, at = static_cast<int>(k);
      }
      if (at >= 0) entry_of[static_cast<std::size_t>(at)] = entry;
    }
    std::unordered_map<int, int> placed(fixed_by_colour.begin(), fixed_by_colour.end());
    std::size_t next_free = 0;
    std::vector<std::pair<std::uint8_t, Rgb8>> assigned = held;
    std::vector<unsigned> left_over;
    for (unsigned k = 0; k < palette->count; ++k) {
      if (entry_of[k] >= 0) continue;
      const Rgb6 colour = to_6bit(palette->entries[k]);
      const int key = key6(colour[0], colour[1], colour[2]);
      if (const auto same = placed.find(key); same != placed.end()) {
        entry_of[k] = same->second;
        continue;
      }
      if (next_free == free_entries.size()) {
        left_over.push_back(k);
        continue;
      }
      const std::uint8_t entry = free_entries[next_free++];
      for (std::size_t c = 0; c < 3; ++c) out.palette[3 * entry + c] = colour[c];
      assigned.emplace_back(entry, expand(colour));
      entry_of[k] = entry;
      placed[key] = entry;
    }
    // Not expected: more colours than entries. They go to the nearest colour that has one.
    for (const unsigned k : left_over) {
      const liq_color& q = palette->entries[k];
      entry_of[k] = nearest({q.r, q.g, q.b}, assigned);
    }
    for (std::size_t i = 0; i < count; ++i) {
      out.pixels[i] = static_cast<std::uint8_t>(entry_of[remapped[i]]);
    }
    // libimagequant may settle on fewer colours than it was allowed. The entries still free
    // take the picture's colours that the palette shows worst (pixels times distance), each
    // exactly, and the pixels of those colours take them.
    if (next_free < free_entries.size()) {
      std::unordered_map<int, std::size_t> pixels_of_colour;
      for (std::size_t i = 0; i < count; ++i) {
        if (exclusive_entry[i] < 0) ++pixels_of_colour[keys[i]];
      }
      std::vector<std::pair<std::uint64_t, int>> worst;  // error, colour
      for (const auto& [key, pixels] : pixels_of_colour) {
        if (placed.contains(key)) continue;
        const Rgb6 colour{static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                          static_cast<std::uint8_t>(key)};
        const Rgb8 wide = expand(colour);
        const auto& shown = assigned[nearest_index(wide, assigned)].second;
        worst.emplace_back(static_cast<std::uint64_t>(distance(wide, shown)) * pixels, key);
      }
      std::sort(worst.begin(), worst.end(), std::greater<>());
      std::unordered_map<int, std::uint8_t> own_entry;
      for (const auto& [error, key] : worst) {
        if (next_free == free_entries.size() || error == 0) break;
        const std::uint8_t entry = free_entries[next_free++];
        out.palette[3 * entry] = static_cast<std::uint8_t>(key >> 16);
        out.palette[3 * entry + 1] = static_cast<std::uint8_t>(key >> 8);
        out.palette[3 * entry + 2] = static_cast<std::uint8_t>(key);
        own_entry[key] = entry;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (const auto own = own_entry.find(keys[i]);
            own != own_entry.end() && exclusive_entry[i] < 0)
          out.pixels[i] = own->second;
      }
    }
  } else if (left_to_quantise > 0) {
    // At most one entry is free and no colour is fixed: the free entry (if any) takes the
    // picture's mean colour, and every pixel the nearest colour there is.
    std::vector<std::pair<std::uint8_t, Rgb8>> candidates = held;
    if (!free_entries.empty()) {
      std::array<std::uint64_t, 3> sum{};
      for (std::size_t i = 0; i < count; ++i) {
        if (exclusive_entry[i] >= 0) continue;
        for (std::size_t k = 0; k < 3; ++k) sum[k] += rgba[4 * i + k];
      }
      Rgb6 mean;
      for (std::size_t k = 0; k < 3; ++k) {
        mean[k] = dac_from_8bit(static_cast<std::uint8_t>(sum[k] / left_to_quantise));
        out.palette[3 * free_entries[0] + k] = mean[k];
      }
      candidates.emplace_back(free_entries[0], expand(mean));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const auto* p = &rgba[4 * i];
      out.pixels[i] = nearest({p[0], p[1], p[2]}, candidates);
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (exclusive_entry[i] >= 0) out.pixels[i] = static_cast<std::uint8_t>(exclusive_entry[i]);
  }
  out.psnr = psnr_of(rgba, out);
  return out;
}

}  // namespace marquee
