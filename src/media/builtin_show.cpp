#include "media/builtin_show.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "machine/rom_fonts.hpp"

namespace marquee {
namespace {

// Palette plan: each cycling range owns a run of entries that the picture paints with.
constexpr int sky_first = 64;     // 16 entries: a slow glow moving up the sky
constexpr int water_first = 80;   // 16 entries: ripples on the sea
constexpr int lights_first = 96;  // 16 entries: chasing lights around the frame
constexpr int sun_first = 112;    // 8 entries: the sun's rings
constexpr int hill_first = 32;    // 16 entries: hills, dark to light
constexpr int text_first = 128;   // 40 entries: colours for the text's gradients

struct Rgb {
  int r, g, b;
};

void set_colour(ShowBlock& block, int entry, Rgb c) {
  auto palette = block.picture_palette();
  palette[3 * entry + 0] = static_cast<std::uint8_t>(std::clamp(c.r, 0, 63));
  palette[3 * entry + 1] = static_cast<std::uint8_t>(std::clamp(c.g, 0, 63));
  palette[3 * entry + 2] = static_cast<std::uint8_t>(std::clamp(c.b, 0, 63));
}

Rgb mix(Rgb a, Rgb b, double t) {
  return {static_cast<int>(std::lround(a.r + (b.r - a.r) * t)),
          static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
          static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

void make_palette(ShowBlock& block) {
  for (int i = 0; i < 16; ++i) set_colour(block, 16 + i, {i * 4 + 3, i * 4 + 3, i * 4 + 3});
  set_colour(block, 31, {63, 63, 63});
  for (int i = 0; i < 16; ++i) {
    const double wave = 0.5 + 0.5 * std::cos(i * 2 * M_PI / 16);
    set_colour(block, sky_first + i, mix({10, 6, 30}, {50, 22, 40}, wave));
    const double ripple = 0.5 + 0.5 * std::sin(i * 2 * M_PI / 16);
    set_colour(block, water_first + i, mix({2, 10, 28}, {16, 40, 56}, ripple * ripple));
    set_colour(block, lights_first + i, i < 3 ? Rgb{63, 58 - 12 * i, 20} : Rgb{12, 6, 2});
    set_colour(block, hill_first + i, mix({4, 10, 6}, {18, 34, 16}, i / 15.0));
  }
  for (int i = 0; i < 8; ++i)
    set_colour(block, sun_first + i, mix({63, 60, 40}, {63, 28, 8}, i / 7.0));
  for (int i = 0; i < 40; ++i) {
    const double t = i / 39.0;
    set_colour(block, text_first + i,
               t < 0.5 ? mix({63, 63, 20}, {63, 30, 10}, t * 2)
                       : mix({63, 30, 10}, {40, 10, 50}, (t - 0.5) * 2));
  }
}

void make_picture(ShowBlock& block) {
  auto pixels = block.picture_pixels();
  constexpr int horizon = 128;
  for (int y = 0; y < screen_height; ++y) {
    for (int x = 0; x < screen_width; ++x) {
      int colour;
      if (y < horizon) {
        colour = sky_first + ((y / 6 + (x / 64)) & 15);
      } else {
        const double wobble = 3 * std::sin(x / 11.0 + y / 3.0);
        colour = water_first + ((static_cast<int>(std::floor(x / 9.0 + wobble)) + y / 2) & 15);
      }
      // The sun, low over the sea.
      const double dx = x - 236, dy = y - 104;
      const double d = std::sqrt(dx * dx + dy * dy);
      if (d < 26 && y < horizon) colour = sun_first + std::min(7, static_cast<int>(d / 3.5));
      // Two ranges of hills on the left.
      const double ridge = horizon - 22 - 18 * std::sin(x / 37.0) - 9 * std::sin(x / 13.0 + 1);
      if (x < 190 && y >= ridge && y < horizon + 4) {
        colour = hill_first + std::clamp(static_cast<int>((y - ridge) / 3), 0, 15);
      }
      pixels[y * screen_width + x] = static_cast<std::uint8_t>(colour);
    }
  }
  // Chasing lights along the frame: 3 x 3 dots every 8 pixels, numbered around the edge.
  int lamp = 0;
  auto dot = [&](int cx, int cy) {
    for (int y = cy - 1; y <= cy + 1; ++y)
      for (int x = cx - 1; x <= cx + 1; ++x)
        pixels[y * screen_width + x] = static_cast<std::uint8_t>(lights_first + (lamp & 15));
    ++lamp;
  };
  for (int x = 4; x < screen_width - 4; x += 8) dot(x, 3);
  for (int y = 11; y < screen_height - 4; y += 8) dot(screen_width - 5, y);
  for (int x = screen_width - 13; x >= 4; x -= 8) dot(x, screen_height - 4);
  for (int y = screen_height - 12; y > 3; y -= 8) dot(4, y);
}

// Font slot 0: the ROM's 14-row font made bold by smearing each row one pixel right.
void make_font(ShowBlock& block) {
  const auto rom = rom_font_14();
  auto slot = block.font_slots();
  for (std::size_t i = 0; i < rom.size(); ++i) {
    slot[i] = static_cast<std::uint8_t>(rom[i] | rom[i] >> 1);
  }
}

// Ode to Joy (Beethoven), as octave, semitone, length in ticks.
void make_tune(ShowBlock& block) {
  struct Note {
    int octave, semitone, ticks;
  };
  constexpr int E = 4, F = 5, G = 7, D = 2, C = 0;
  const Note notes[] = {
      {4, E, 5}, {4, E, 5}, {4, F, 5}, {4, G, 5}, {4, G, 5}, {4, F, 5},  {4, E, 5},  {4, D, 5},
      {4, C, 5}, {4, C, 5}, {4, D, 5}, {4, E, 5}, {4, E, 8}, {4, D, 2},  {4, D, 10}, {4, E, 5},
      {4, E, 5}, {4, F, 5}, {4, G, 5}, {4, G, 5}, {4, F, 5}, {4, E, 5},  {4, D, 5},  {4, C, 5},
      {4, C, 5}, {4, D, 5}, {4, E, 5}, {4, D, 8}, {4, C, 2}, {4, C, 10}, {0, -1, 10}};
  auto song = block.song();
  const std::size_t count = std::size(notes);
  song[20] = static_cast<std::uint8_t>(count);
  song[21] = static_cast<std::uint8_t>(count >> 8);
  for (std::size_t i = 0; i < count; ++i) {
    auto* note = &song[song_header_bytes + 4 * i];
    const Note& n = notes[i];
    const int articulation = 2;
    note[0] = static_cast<std::uint8_t>(n.octave);
    note[1] = static_cast<std::uint8_t>((n.semitone + 1) << 4 | articulation);
    const int duration = n.ticks * 48;
    note[2] = static_cast<std::uint8_t>(duration);
    note[3] = static_cast<std::uint8_t>(duration >> 8);
  }
  block.music_on() = 1;
}

void make_text(ShowBlock& block) {
  constexpr std::string_view text =
      "*** marquee *** plays the VGA advertisement shows of the DOS years, exactly, on an "
      "emulated PC ...   [Ti 1,128]picture, palette cycling, a scrolling text with its own "
      "commands, custom fonts and a PC-speaker tune ...   [Tf 2]the ROM's 16-row font,   "
      "[Tf 0]the 8-row font,   [Tf 3][Td 1]double height,[Td 0]   [Tc 31][Ts 1]faster ...   "
      "[Ts 0][Ti 4,128]and back.   Press any key to end the show.        [Tc 31][END]";
  static_assert(text.size() < 7000);
  std::ranges::fill(block.text(), 0);
  std::memcpy(block.text().data(), text.data(), text.size());
}

}  // namespace

ShowBlock make_builtin_show() {
  ShowBlock block = make_reference_block();
  make_palette(block);
  make_picture(block);
  make_font(block);
  make_tune(block);
  make_text(block);

  block.opening_effect() = 1;
  block.entrance_effect() = 6;
  block.exit_effect() = 10;
  // Range 0 (the reference range) glows up the sky; 1 ripples the sea; 2 chases the lights.
  const struct {
    int first, last, direction, delay;
  } ranges[] = {{sky_first, sky_first + 15, 1, 6},
                {water_first, water_first + 15, 0, 4},
                {lights_first, lights_first + 15, 0, 3}};
  for (int r = 0; r < 3; ++r) {
    block.cycle_first()[r] = static_cast<std::uint8_t>(ranges[r].first);
    block.cycle_last()[r] = static_cast<std::uint8_t>(ranges[r].last);
    block.cycle_direction()[r] = static_cast<std::uint8_t>(ranges[r].direction);
    block.cycle_delay()[r] = static_cast<std::uint8_t>(ranges[r].delay);
  }
  block.band_y() = 138;
  block.window_left() = 12;
  block.window_right() = 308;
  return block;
}

}  // namespace marquee
