// Turning a true-colour picture into the show's 256-colour picture and palette (libimagequant).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marquee {

using Rgb6 = std::array<std::uint8_t, 3>;  // red, green, blue, 0..63 each

struct QuantiseOptions {
  // Entries that keep the author's colour and that any pixel may be mapped to.
  std::array<std::optional<Rgb6>, 256> fixed;
  // Entries that keep the author's colour and take only the pixels painted in exactly that
  // colour (at the DAC's 6 bits): the entries of cycling ranges, so that nothing but what the
  // author painted with them cycles. They take precedence over `fixed` for those pixels.
  std::array<std::optional<Rgb6>, 256> exclusive;
  // Entries that keep the author's colour and take no pixel at all (colours that the text
  // sets or cycles later). They take precedence over the other two.
  std::array<std::optional<Rgb6>, 256> kept;
  // Whether to dither where colours must be merged (a picture whose colours fit is never
  // dithered).
  bool dither = true;
};

struct QuantisedPicture {
  std::vector<std::uint8_t> pixels;         // width x height colour indices
  std::array<std::uint8_t, 768> palette{};  // 6-bit; entries left unused are black
  // The distinct colours (at the DAC's 6 bits) of the pixels left to the free and fixed
  // entries, and whether each of them got an entry of exactly its colour.
  std::size_t distinct_colours = 0;
  bool exact = false;
  bool dithered = false;
  // Peak signal-to-noise ratio of the whole picture as the DAC shows it against the PNG's
  // 8-bit pixels, in dB; infinite when they are equal.
  double psnr = 0;
};

// `rgba` holds width x height pixels of 4 bytes; alpha is ignored. The free entries (neither
// fixed, exclusive nor kept) get colours chosen for the picture at the DAC's 6 bits. When the
// picture's distinct colours (at 6 bits) that no held entry has fit into the free entries, each
// gets an entry of its own and the picture comes back exact; otherwise libimagequant merges
// them, and no two entries it fills hold the same colour. Throws std::runtime_error when the
// quantiser fails.
QuantisedPicture quantise_picture(std::span<const std::uint8_t> rgba, int width, int height,
                                  const QuantiseOptions& options);

}  // namespace marquee
