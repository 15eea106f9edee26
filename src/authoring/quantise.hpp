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
  bool dither = true;
};

struct QuantisedPicture {
  std::vector<std::uint8_t> pixels;         // width x height colour indices
  std::array<std::uint8_t, 768> palette{};  // 6-bit; entries left unused are black
};

// `rgba` holds width x height pixels of 4 bytes; alpha is ignored. The free entries (neither
// fixed, exclusive nor kept) get colours chosen for the picture, posterised to the DAC's 6 bits.
// Throws std::runtime_error when the quantiser fails.
QuantisedPicture quantise_picture(std::span<const std::uint8_t> rgba, int width, int height,
                                  const QuantiseOptions& options);

}  // namespace marquee
