#include <algorithm>
#include <cinttypes>
#include <string>

#include "app/commands.hpp"

namespace marquee {
namespace {

const char* const opening_names[] = {"opening_none", "fade_text_to_black", "slide_glyphs_right",
                                     "slide_glyphs_left"};
const char* const wipe_names[] = {"wipe_instant",
                                  "wipe_rows_bottom_up",
                                  "wipe_rows_top_down",
                                  "wipe_columns_right_to_left",
                                  "wipe_columns_left_to_right",
                                  "wipe_rows_to_middle",
                                  "wipe_rows_from_middle",
                                  "wipe_columns_to_centre",
                                  "wipe_columns_from_centre",
                                  "fade_in",
                                  "fade_out_animated"};

std::string effect_name(int number, const char* const* names, int count) {
  if (number < count) return std::to_string(number) + " " + names[number];
  return std::to_string(number) + " (beyond the table: plays " + names[0] + ")";
}

// The text up to its end marker as it is stored: printable ASCII as it is, other bytes as \xNN.
std::string visible_text(const ShowBlock& block) {
  const auto text = block.text();
  const std::string_view stored(reinterpret_cast<const char*>(text.data()), text.size());
  const std::size_t end = stored.find("[END]");
  const std::size_t length = end == std::string_view::npos ? stored.size() : end + 5;
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(stored[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (end == std::string_view::npos) out += "   (no end marker in the text field)";
  return out;
}

}  // namespace

void print_info(const ShowBlock& block, const std::string& name, bool fields, std::FILE* out) {
  if (fields) {
    std::fprintf(out, "%-24s %-8s %6s  %s\n", "field", "offset", "size", "kind");
    for (const FieldInfo& f : show_fields) {
      static const char* kinds[] = {"byte", "word", "bytes", "words"};
      std::fprintf(out, "%-24.*s 0x%05zX %6zu  %s\n", static_cast<int>(f.name.size()),
                   f.name.data(), f.offset, f.size, kinds[static_cast<int>(f.kind)]);
    }
    return;
  }
  std::fprintf(out, "show: %s\n\n", name.c_str());
  std::fprintf(out, "effects\n  opening   %s\n  entrance  %s\n  exit      %s\n\n",
               effect_name(block.opening_effect(), opening_names, 4).c_str(),
               effect_name(block.entrance_effect(), wipe_names, 11).c_str(),
               effect_name(block.exit_effect(), wipe_names, 11).c_str());

  std::fprintf(out, "colour cycling (range: first..last, direction, delay)\n");
  for (int r = 0; r < 16; ++r) {
    const int direction = block.cycle_direction()[r];
    if (direction == 2) continue;
    std::fprintf(out, "  %2d: %3d..%3d  %s  every %d frame(s)\n", r, block.cycle_first()[r],
                 block.cycle_last()[r], direction == 1 ? "toward first" : "toward last ",
                 std::max(1, static_cast<int>(static_cast<std::int8_t>(block.cycle_delay()[r]))));
  }
  std::fprintf(out, "  (ranges not listed are stopped)\n\n");

  std::fprintf(out, "scroller\n");
  std::fprintf(out, "  band row %u, bounce %s between %u and %u, window %u..%u\n",
               unsigned{block.band_y()},
               block.bounce_mode() == 4 ? "off" : (block.bounce_mode() == 0 ? "down" : "up"),
               unsigned{block.bounce_top()}, unsigned{block.bounce_bottom()},
               unsigned{block.window_left()}, unsigned{block.window_right()});
  std::fprintf(out, "  font %d, %s height, step %u pixels per frame\n", block.font_number(),
               block.double_height() ? "double" : "single", unsigned{block.scroll_step()});
  std::string masks;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned m = block.mask_colours()[i];
    if (m <= 255) masks += " " + std::to_string(m);
  }
  std::fprintf(out, "  mask colours:%s\n\n", masks.empty() ? " none" : masks.c_str());

  std::fprintf(out, "fonts (number: rows, source)\n");
  for (int n = 0; n < 8; ++n) {
    const unsigned id = block.font_bios_ids()[n] & 0xFF;
    std::fprintf(out, "  %d: %2u rows, %s\n", n, unsigned{block.font_heights()[n]},
                 id == 0 ? ("font slot " + std::to_string(n - 3)).c_str()
                         : ("built-in font id " + std::to_string(id)).c_str());
  }

  const unsigned count = static_cast<unsigned>(block.song()[20] | block.song()[21] << 8);
  std::uint64_t ticks = 0;
  for (unsigned i = 0; i < std::min<unsigned>(count, max_song_notes); ++i) {
    const auto* note = &block.song()[song_header_bytes + 4 * i];
    ticks += std::max(1u, static_cast<unsigned>(note[2] | note[3] << 8) / 48);
  }
  std::fprintf(out, "\ntune: %u notes, %" PRIu64 " ticks (%.1f s) per loop, %s at start\n", count,
               ticks, static_cast<double>(ticks) * 65536.0 / 1193180.0,
               block.music_on() ? "playing" : "off");
  std::fprintf(out, "\ntext:\n  %s\n", visible_text(block).c_str());
}

}  // namespace marquee
