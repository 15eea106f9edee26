#include "authoring/quantise.hpp"

#include <libimagequant.h>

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

int key6(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return r << 12 | g << 6 | b;
}

// The entry among `candidates` whose colour lies nearest to `colour`.
std::uint8_t nearest(const Rgb8& colour,
                     const std::vector<std::pair<std::uint8_t, Rgb8>>& candidates) {
  int best = std::numeric_limits<int>::max();
  std::uint8_t entry = 0;
  for (const auto& [index, c] : candidates) {
    const int d = distance(colour, c);
    if (d < best) {
      best = d;
      entry = index;
    }
  }
  return entry;
}

void check(liq_error error, const char* what) {
  if (error != LIQ_OK) {
    throw std::runtime_error(std::string("the quantiser failed to ") + what +
                             " (libimagequant error " + std::to_string(static_cast<int>(error)) +
                             ")");
  }
}

}  // namespace

QuantisedPicture quantise_picture(std::span<const std::uint8_t> rgba, int width, int height,
                                  const QuantiseOptions& options) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  QuantisedPicture out;
  out.pixels.assign(count, 0);

  std::vector<std::uint8_t> free_entries;
  std::vector<std::pair<std::uint8_t, Rgb8>> held;  // every entry that keeps its colour
  std::unordered_map<int, std::uint8_t> exclusive_by_colour;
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
    if (options.exclusive[entry]) {
      exclusive_by_colour.try_emplace(key6((*colour)[0], (*colour)[1], (*colour)[2]), entry);
    } else {
      bool seen = false;
      for (const auto& [other, c] : unique_fixed) seen = seen || c == held.back().second;
      if (!seen) unique_fixed.push_back(held.back());
    }
  }

  // Pixels painted in an exclusive colour are set aside: the quantiser does not spend free
  // entries on them, and they get their entry whatever the remapping makes of them.
  std::vector<std::uint8_t> importance(count, 255);
  std::vector<int> exclusive_entry(count, -1);
  std::size_t left_to_quantise = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = &rgba[4 * i];
    const auto found = exclusive_by_colour.find(
        key6(dac_from_8bit(p[0]), dac_from_8bit(p[1]), dac_from_8bit(p[2])));
    if (found != exclusive_by_colour.end()) {
      exclusive_entry[i] = found->second;
      importance[i] = 0;
    } else {
      ++left_to_quantise;
    }
  }

  const std::size_t palette_size = free_entries.size() + unique_fixed.size();
  if (left_to_quantise > 0 && !free_entries.empty() && palette_size >= 2) {
    // The quantiser works on opaque pixels: alpha means nothing to the show.
    std::vector<std::uint8_t> opaque(rgba.begin(), rgba.begin() + static_cast<long>(4 * count));
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;

    LiqPtr<liq_attr> attr(liq_attr_create());
    if (!attr) throw std::runtime_error("the quantiser could not start");
    check(liq_set_max_colors(attr.get(), static_cast<int>(palette_size)), "take the colour count");
    check(liq_set_min_posterization(attr.get(), 2), "posterise for 6 bits");
    check(liq_set_speed(attr.get(), 3), "take the speed");
    LiqPtr<liq_image> image(liq_image_create_rgba(attr.get(), opaque.data(), width, height, 0));
    if (!image) throw std::runtime_error("the quantiser could not take the picture");
    check(liq_image_set_importance_map(image.get(), importance.data(), importance.size(),
                                       LIQ_COPY_PIXELS),
          "take the importance map");
    for (const auto& [entry, c] : unique_fixed) {
      check(
          liq_image_add_fixed_color(image.get(), liq_color{static_cast<unsigned char>(c[0]),
                                                           static_cast<unsigned char>(c[1]),
                                                           static_cast<unsigned char>(c[2]), 255}),
          "hold a colour");
    }
    liq_result* raw_result = nullptr;
    check(liq_image_quantize(image.get(), attr.get(), &raw_result), "choose the colours");
    LiqPtr<liq_result> result(raw_result);
    check(liq_set_dithering_level(result.get(), options.dither ? 1.0f : 0.0f), "set dithering");
    std::vector<std::uint8_t> remapped(count);
    check(liq_write_remapped_image(result.get(), image.get(), remapped.data(), remapped.size()),
          "remap the picture");
    const liq_palette* palette = liq_get_palette(result.get());

    // The quantiser's palette holds the fixed colours somewhere among its own; each fixed
    // colour claims the entry nearest to it (posterisation may have moved it a little), and
    // the other entries go to the free entries in order.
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
    std::size_t next_free = 0;
    std::vector<std::pair<std::uint8_t, Rgb8>> assigned = held;
    std::vector<unsigned> left_over;
    for (unsigned k = 0; k < palette->count; ++k) {
      if (entry_of[k] >= 0) continue;
      if (next_free == free_entries.size()) {
        left_over.push_back(k);
        continue;
      }
      const std::uint8_t entry = free_entries[next_free++];
      const liq_color& q = palette->entries[k];
      const Rgb6 colour = {dac_from_8bit(q.r), dac_from_8bit(q.g), dac_from_8bit(q.b)};
      for (std::size_t c = 0; c < 3; ++c) out.palette[3 * entry + c] = colour[c];
      assigned.emplace_back(entry, expand(colour));
      entry_of[k] = entry;
    }
    // Not expected: more colours than entries. They go to the nearest colour that has one.
    for (const unsigned k : left_over) {
      const liq_color& q = palette->entries[k];
      entry_of[k] = nearest({q.r, q.g, q.b}, assigned);
    }
    for (std::size_t i = 0; i < count; ++i) {
      out.pixels[i] = static_cast<std::uint8_t>(entry_of[remapped[i]]);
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
  return out;
}

}  // namespace marquee
