/*
 * Parses the two kinds of text a run takes, times and field assignments, and refuses bad input
 * with an OptionError that quotes it. Times are computed in integers only, so no floating-point
 * error creeps in, and what lies below one clock unit is cut off. An assignment is checked
 * completely before the block is written, so a refused one leaves the show unchanged.
 */
#include "app/run_options.hpp"

#include <charconv>
#include <string>

namespace marquee {
namespace {
__extension__ typedef unsigned __int128 Wide;  // seconds x clock units overflow 64 bits
}  // namespace

Clock parse_seconds(std::string_view text, std::string_view option) {
  const auto fail = [&]() -> Clock {
    throw OptionError(std::string(option) + ": '" + std::string(text) +
                      "' is not a time (seconds as 12.5, or 1:30 and 1:02:03.5 as on a clock)");
  };
  // [[HH:]MM:]SS[.frac]: the hours and minutes before the seconds, as ffmpeg and players
  // write a time; after a colon, minutes and seconds are below 60.
  Wide whole_seconds = 0;
  std::string_view rest = text;
  int colons = 0;
  for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
    // Each part before a colon is added and the sum multiplied by 60: for 1:02:03.5 the total goes
    // 60, then (60 + 2) * 60 = 3720, and the 3 seconds make it 3723.
    if (++colons > 2) return fail();
    const std::string_view part = rest.substr(0, colon);
    if (part.empty() || part.size() > 9) return fail();
    Wide value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return fail();
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Only minutes that follow hours are held below 60; 90:00 is accepted as 5400 seconds.
    if (colons == 2 && value >= 60) return fail();  // the minutes of HH:MM:SS
    whole_seconds = (whole_seconds + value) * 60;
    rest = rest.substr(colon + 1);
  }
  const std::size_t dot = rest.find('.');
  const std::string_view whole = rest.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
  // ".5" and "5." are times, but "", "." and "1:.5" are not: after a colon the seconds need a
  // digit.
  if (whole.empty() && (fraction.empty() || colons > 0)) return fail();
  Wide seconds = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return fail();
    seconds = seconds * 10 + static_cast<unsigned>(c - '0');
    // Checked at every digit, so a long string of digits stops before it can overflow. The sum
    // with hours and minutes is checked again below.
    if (seconds > 100'000'000) return fail();  // far beyond any show
  }
  if (colons > 0 && seconds >= 60) return fail();
  seconds += whole_seconds;
  if (seconds > 100'000'000) return fail();
  Wide cu = seconds * second_cu;
  Wide scale = 1, digits = 0;
  for (char c : fraction) {
    if (c < '0' || c > '9') return fail();
    // The first 15 digits count; later ones must still be digits but are dropped, which keeps the
    // product below within 128 bits.
    if (scale < 1'000'000'000'000'000ull) {
      digits = digits * 10 + static_cast<unsigned>(c - '0');
      scale *= 10;
    }
  }
  cu += digits * second_cu / scale;
  return static_cast<Clock>(cu);
}

void apply_field_override(ShowBlock& block, std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) {
    throw OptionError("--set: '" + std::string(assignment) + "' is not FIELD=VALUE");
  }
  const std::string name(assignment.substr(0, eq));
  const std::string_view value_text = assignment.substr(eq + 1);
  const FieldInfo* field = find_field(name);
  if (!field)
    throw OptionError("--set: no field named '" + name + "' (see 'marquee info --fields')");
  if (field->kind != FieldKind::byte && field->kind != FieldKind::word) {
    throw OptionError("--set: '" + name + "' is a table of " + std::to_string(field->size) +
                      " bytes, not a single byte or word");
  }
  std::uint64_t value = 0;
  // from_chars takes no "0x" prefix, so it is cut off here; "0x" alone leaves no digits and is
  // refused.
  const bool hex = value_text.starts_with("0x") || value_text.starts_with("0X");
  const std::string_view digits = hex ? value_text.substr(2) : value_text;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  // The end pointer catches trailing text such as "12a", which from_chars would otherwise accept
  // as 12.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    throw OptionError("--set: '" + std::string(value_text) + "' is not a number for " + name);
  }
  const std::uint64_t max = field->kind == FieldKind::byte ? 0xFF : 0xFFFF;
  if (value > max) {
    throw OptionError("--set: " + std::to_string(value) + " does not fit " + name + " (a " +
                      (field->kind == FieldKind::byte ? "byte, 0..255" : "word, 0..65535") + ")");
  }
  // Words are stored low byte first: 0x1234 puts 0x34 at the offset and 0x12 after it.
  block.image()[field->offset] = static_cast<std::uint8_t>(value);
  if (field->kind == FieldKind::word) {
    block.image()[field->offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
}

}  // namespace marquee
