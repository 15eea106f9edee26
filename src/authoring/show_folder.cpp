/*
 * Turns a show folder (show.toml with its picture, fonts, tune and text) into one ShowBlock, and
 * writes a block back out as such a folder. A build starts from the reference block, so a setting
 * left out generally keeps the reference's value. Reader checks the values of show.toml, throws
 * FolderError with the place of a bad one, and records in the shared BuiltShow where block fields
 * came from. The section readers write into that BuiltShow in a fixed order: cycling ranges before
 * the picture, fonts and text before empty slots are filled. Extraction goes the other way,
 * choosing spellings that the readers take back, and warns of working fields and fixed tables that
 * a build would reset.
 */
#include "authoring/show_folder.hpp"

#include "player/run_sequence.hpp"

#include <toml++/toml.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "authoring/font_file.hpp"
#include "authoring/picture_file.hpp"
#include "authoring/picture_fit.hpp"
#include "authoring/quantise.hpp"
#include "authoring/text_pass.hpp"
#include "authoring/tune_file.hpp"
#include "machine/rom_fonts.hpp"
#include "player/player.hpp"
#include "scroller/glyphs.hpp"
#include "scroller/text_reader.hpp"

namespace marquee {

// Gives nothing when the text came from no file, or for an offset past the recorded places, as in
// the zero fill after the text. Callers can therefore pass an offset without checking it first.
std::optional<SourcePlace> ShowSources::text_place(std::size_t offset) const {
  if (text_file.empty() || offset >= text_places.size()) return std::nullopt;
  return SourcePlace{text_file, text_places[offset].line, text_places[offset].column};
}

namespace {

// A name's position in these lists is the byte stored in the block: named_byte returns the index
// of a name, and named looks the index up again on extraction. Reordering a list would change what
// existing folders mean.
constexpr auto& opening_names = opening_effect_names;
constexpr auto& wipe_names = wipe_effect_names;

// An unused cycling range, as the reference show fills its spare ranges: stopped, at entry 21.
constexpr std::uint8_t spare_range_value = 21;
// Must stay the index of "stopped" in direction_names, since extraction recognises a spare range
// by this value while show.toml spells it by name.
constexpr std::uint8_t direction_stopped = 2;
// Fills the mask entries that a shorter scroller.mask list leaves open. Extraction drops it from
// the end of the list again, so both directions have to use the same value.
constexpr std::uint16_t mask_nothing = 0x0115;
// The note count is a word, low byte first, at bytes 20 and 21 of the song area. The header bytes
// that show.toml can set lie around it: 20 before it and 14 from byte 22 on.
constexpr std::size_t song_count_offset = 20;
constexpr std::size_t header_start_bytes = 20, header_end_bytes = 14;

// Built at the first call and then kept, because extraction compares many fields with it and a
// fresh block for each comparison would be wasteful. It is const, so the standard stays the same
// for the whole run.
const ShowBlock& reference_block() {
  static const ShowBlock reference = make_reference_block();
  return reference;
}

// Binary mode keeps line ends and other control bytes as they are, which fonts, raw text and rest
// files need. An empty file gives an empty vector; only a file that cannot be opened throws here.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FolderError(path.string() + ": cannot be opened");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The entries a cycling range covers: first up to last, passing from 255 to 0.
std::vector<std::uint8_t> range_entries(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> entries;
  // The test for the last entry comes after the push, so a range of one entry gives that entry,
  // and the byte's own overflow carries the loop from 255 to 0. First 250 and last 3 give 250..255
  // and 0..3, ten entries. A condition such as e <= last would miss that case, and would never end
  // for last 255.
  for (std::uint8_t e = first;; ++e) {
    entries.push_back(e);
    if (e == last) break;
  }
  return entries;
}

// Index into the gradient colour list of map entry i under pattern p, from the block's tables.
std::uint8_t pattern_index(const ShowBlock& block, unsigned p, std::size_t i) {
  // The table holds, for each pattern, an offset from the start of the block's image, where the
  // pattern's 256 index bytes begin. Nothing is checked here, so p must be a valid pattern number;
  // callers keep it in range.
  return block.image()[block.gradient_pattern_table()[p] + i];
}
// How many colours pattern p takes from its list.
std::size_t pattern_colours(const ShowBlock& block, unsigned p) {
  // The number is the highest index plus one, not a count of different indices: a pattern using 0,
  // 1 and 3 needs a list of four. The 1u widens the byte before the addition, so index 255 gives
  // 256 rather than 0.
  std::size_t used = 0;
  for (std::size_t i = 0; i < 256; ++i)
    used = std::max<std::size_t>(used, pattern_index(block, p, i) + 1u);
  return used;
}

// ---- reading show.toml ------------------------------------------------------------------------

class Reader {
 public:
  // Only a reference to the BuiltShow is kept, and record writes through it, so that object must
  // outlive the reader.
  Reader(std::filesystem::path folder, BuiltShow& built)
      : folder_(std::move(folder)), built_(built) {}

  const std::filesystem::path& folder() const { return folder_; }

  // The parser keeps with each node where its value begins. The file name can be replaced, but the
  // line and column are always those of the node in the parsed document.
  SourcePlace place(const toml::node& node, std::string file = show_file_name) const {
    return {std::move(file), static_cast<int>(node.source().begin.line),
            static_cast<int>(node.source().begin.column)};
  }
  // The prefix has the form that editors and compilers use, such as "show/show.toml:12:8: ", so
  // that tools can jump to the place.
  std::string at(const toml::node& node) const {
    const SourcePlace p = place(node);
    return (folder_ / p.file).string() + ":" + std::to_string(p.line) + ":" +
           std::to_string(p.column) + ": ";
  }
  // Points at the key instead of its value, which is the right spot when the key itself is wrong:
  // for "speeed = 3" this gives column 1, where at would give column 10.
  std::string at_key(const toml::key& key) const {
    return (folder_ / show_file_name).string() + ":" + std::to_string(key.source().begin.line) +
           ":" + std::to_string(key.source().begin.column) + ": ";
  }
  // Never returns, and the readers depend on that: after a failed test they go on to dereference
  // the pointer or optional without an else branch.
  [[noreturn]] void fail(const toml::node& node, const std::string& what) const {
    throw FolderError(at(node) + what);
  }
  // The field name must be spelt as the findings spell it, with the index in brackets for tables,
  // or a finding about the field will not get its place. Recording a field again replaces the
  // earlier place.
  void record(const std::string& field, const toml::node& node) {
    built_.sources.fields[field] = place(node);
  }

  void only_keys(const toml::table& table, std::initializer_list<std::string_view> keys,
                 const std::string& section) const {
    // Without this test a misspelt key would be passed over and its setting would silently stay at
    // the reference's value. The message lists the keys that are accepted.
    for (const auto& [key, value] : table) {
      if (std::ranges::find(keys, key.str()) == keys.end()) {
        std::string known;
        for (const std::string_view k : keys) known += (known.empty() ? "" : ", ") + std::string(k);
        throw FolderError(at_key(key) + "unknown key '" + std::string(key.str()) + "' in " +
                          section + " (known: " + known + ")");
      }
    }
  }

  // The result points into the parsed document, so it is usable only as long as the root table
  // lives.
  const toml::table& table(const toml::node& node, const std::string& what) const {
    if (!node.is_table()) fail(node, what + " must be a table");
    return *node.as_table();
  }

  std::int64_t integer(const toml::node& node, const std::string& what, std::int64_t min,
                       std::int64_t max) const {
    // The node's type is tested before its value is taken, so 3.0 is refused even though value()
    // may convert between number types. Both limits are inclusive.
    const std::optional<std::int64_t> v =
        node.is_integer() ? node.value<std::int64_t>() : std::nullopt;
    if (!v || *v < min || *v > max) {
      fail(node, what + " must be a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max));
    }
    return *v;
  }
  std::uint8_t byte(const toml::node& node, const std::string& what) const {
    // The cast loses nothing, since integer has already refused anything outside 0..255. The same
    // holds for word with its own limits.
    return static_cast<std::uint8_t>(integer(node, what, 0, 255));
  }
  std::uint16_t word(const toml::node& node, const std::string& what) const {
    return static_cast<std::uint16_t>(integer(node, what, 0, 65535));
  }
  // true/false as 1/0, or any byte.
  std::uint8_t flag(const toml::node& node, const std::string& what) const {
    // A number is stored as given, not reduced to 0 or 1, so that a byte such as 7 in an extracted
    // block comes back unchanged.
    if (node.is_boolean()) return node.value<bool>().value_or(false) ? 1 : 0;
    if (!node.is_integer()) fail(node, what + " must be true, false or a number from 0 to 255");
    return byte(node, what);
  }
  // A name from `names` or a number.
  std::uint8_t named_byte(const toml::node& node, const std::string& what,
                          std::span<const std::string_view> names) const {
    // A list may have empty names as gaps that keep later names at their index. An empty string
    // would match the first gap, so callers with such lists refuse "" before they come here.
    if (const auto name = node.value<std::string>(); name && node.is_string()) {
      const auto found = std::ranges::find(names, *name);
      if (found == names.end()) {
        std::string known;
        for (const std::string_view n : names)
          known += (known.empty() ? "" : ", ") + std::string(n);
        fail(node, what + ": '" + *name + "' is not one of " + known);
      }
      // The position is the value: "stopped" in direction_names gives 2. A number takes the path
      // below instead and may be any byte, even one past the end of the names.
      return static_cast<std::uint8_t>(found - names.begin());
    }
    return byte(node, what);
  }
  std::string string(const toml::node& node, const std::string& what) const {
    if (!node.is_string()) fail(node, what + " must be a string");
    return *node.value<std::string>();
  }
  // A file of the folder named by `node`.
  std::filesystem::path file(const toml::node& node, const std::string& what) const {
    const std::string name = string(node, what);
    const std::filesystem::path path = folder_ / name;
    // The overload with an error code does not throw, so a path that cannot be examined ends in
    // the same FolderError, with its place in show.toml, as one that does not exist.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
      fail(node, what + ": '" + name + "' is not a file of the folder");
    }
    return path;
  }
  // The file that `key` of `section` names, else `default_name` when the folder has it, else
  // an empty path.
  std::filesystem::path file_or_default(const toml::table* section, std::string_view key,
                                        const std::string& what,
                                        std::string_view default_name) const {
    // A file named outright has to exist, so its absence is an error. The default is only a
    // convenience: when it is missing the caller gets an empty path and treats the part as not
    // given. The section may be null.
    if (const toml::node* node = section ? section->get(key) : nullptr) return file(*node, what);
    const std::filesystem::path fallback = folder_ / default_name;
    return std::filesystem::is_regular_file(fallback) ? fallback : std::filesystem::path();
  }
  std::string relative(const std::filesystem::path& path) const {
    // Works on the names alone without touching the disk. The short form goes into the notes and
    // source places, while errors use the full path.
    return path.lexically_relative(folder_).string();
  }

 private:
  std::filesystem::path folder_;
  BuiltShow& built_;
};

void read_effects(Reader& r, const toml::table& effects, ShowBlock& block) {
  // Each key is optional. One that is absent is neither stored nor recorded, so the field keeps
  // the reference's value and has no source place.
  r.only_keys(effects, {"opening", "entrance", "exit"}, "[effects]");
  if (const toml::node* n = effects.get("opening")) {
    block.opening_effect() = r.named_byte(*n, "effects.opening", opening_names);
    r.record("opening_effect", *n);
  }
  if (const toml::node* n = effects.get("entrance")) {
    block.entrance_effect() = r.named_byte(*n, "effects.entrance", wipe_names);
    r.record("entrance_effect", *n);
  }
  if (const toml::node* n = effects.get("exit")) {
    block.exit_effect() = r.named_byte(*n, "effects.exit", wipe_names);
    r.record("exit_effect", *n);
  }
}

// The order is the stored value: 0 runs toward the last entry, 1 toward the first and 2 stands
// still.
constexpr std::array<std::string_view, 3> direction_names = {"toward-last", "toward-first",
                                                             "stopped"};

// Returns the ranges that the table lists.
std::vector<int> read_cycles(Reader& r, const toml::node& node, ShowBlock& block) {
  // A single [cycle] table is not an array, so as_array gives null and the mistake is reported
  // instead of being read as one range.
  const toml::array* ranges = node.as_array();
  if (!ranges) r.fail(node, "cycle must be a list of ranges ([[cycle]] tables)");
  std::vector<int> listed;
  for (const toml::node& item : *ranges) {
    const toml::table& range = r.table(item, "a [[cycle]] entry");
    r.only_keys(range, {"range", "first", "last", "direction", "delay"}, "[[cycle]]");
    // All five keys are required because the tables were filled with the stopped spare values
    // beforehand. An entry without a direction, say, would otherwise quietly be a range that never
    // moves.
    for (const char* key : {"range", "first", "last", "direction", "delay"}) {
      if (!range.contains(key)) r.fail(item, std::string("[[cycle]] needs '") + key + "'");
    }
    const int number = static_cast<int>(r.integer(*range.get("range"), "cycle.range", 0, 15));
    // A second entry for the same range would overwrite the first one's values without a word, so
    // it is refused.
    if (std::ranges::find(listed, number) != listed.end()) {
      r.fail(*range.get("range"), "cycling range " + std::to_string(number) + " is listed twice");
    }
    listed.push_back(number);
    const auto at = static_cast<std::size_t>(number);
    // Gives "[3]" for range 3, which makes "cycle_first[3]", the form of field name that findings
    // carry.
    const std::string index = '[' + std::to_string(number) + ']';
    block.cycle_first()[at] = r.byte(*range.get("first"), "cycle.first");
    block.cycle_last()[at] = r.byte(*range.get("last"), "cycle.last");
    block.cycle_direction()[at] =
        r.named_byte(*range.get("direction"), "cycle.direction", direction_names);
    block.cycle_delay()[at] = r.byte(*range.get("delay"), "cycle.delay");
    r.record("cycle_first" + index, *range.get("first"));
    r.record("cycle_last" + index, *range.get("last"));
    r.record("cycle_direction" + index, *range.get("direction"));
    r.record("cycle_delay" + index, *range.get("delay"));
  }
  // The numbers stay in the order of the file. read_picture needs them to tell ranges the author
  // listed from spare ones, which hold a valid entry number too.
  return listed;
}

void read_colour_map(Reader& r, const toml::node& node, ShowBlock& block) {
  // A view of the block's own 256 bytes, so filling it sets the field. They can be given as one
  // colour, as 32 rows of 8, or as a pattern with the colours it indexes.
  auto map = block.colour_map();
  if (node.is_integer()) {
    std::ranges::fill(map, r.byte(node, "scroller.colours"));
    return;
  }
  const toml::table& spec = r.table(node, "scroller.colours (one colour, or a table)");
  r.only_keys(spec, {"pattern", "start", "list", "map"}, "scroller.colours");
  if (const toml::node* rows = spec.get("map")) {
    // A map sets every cell by itself, so a pattern, start or list beside it would have no effect
    // and is refused.
    if (spec.size() != 1) r.fail(node, "scroller.colours: 'map' stands alone");
    const toml::array* list = rows->as_array();
    if (!list || list->size() != 32)
      r.fail(*rows, "scroller.colours.map must be 32 rows of 8 colours");
    for (std::size_t y = 0; y < 32; ++y) {
      // The row count has been checked, so get(y) is never null here. Cells are stored row by row:
      // x 3 in row 2 goes to index 2 * 8 + 3 = 19.
      const toml::array* row = list->get(y)->as_array();
      if (!row || row->size() != 8) r.fail(*list->get(y), "a colour map row holds 8 colours");
      for (std::size_t x = 0; x < 8; ++x) map[y * 8 + x] = r.byte(*row->get(x), "a colour");
    }
    return;
  }
  const toml::node* pattern_node = spec.get("pattern");
  if (!pattern_node) r.fail(node, "scroller.colours needs a pattern (0..8) or a map");
  const auto pattern =
      static_cast<unsigned>(r.integer(*pattern_node, "scroller.colours.pattern", 0, 8));
  // The pattern tables are read from the block under construction. They are still the reference's
  // there, because no section of show.toml sets them.
  const std::size_t needed = pattern_colours(block, pattern);
  std::vector<std::uint8_t> colours(needed);
  const toml::node* start = spec.get("start");
  const toml::node* list = spec.get("list");
  // Equal truth values mean that both were given or neither was, and both cases are errors:
  // exactly one of the two has to supply the colours.
  if ((start != nullptr) == (list != nullptr)) {
    r.fail(node, "scroller.colours: give a start colour or a list of colours, not both");
  }
  if (start) {
    const std::uint8_t first = r.byte(*start, "scroller.colours.start");
    // The colours count up and pass from 255 to 0: start 250 with eight colours needed gives
    // 250..255, 0 and 1. colour_map_value tests for the same wrap when it looks for a start
    // colour.
    for (std::size_t i = 0; i < needed; ++i) colours[i] = static_cast<std::uint8_t>(first + i);
  } else {
    const toml::array* items = list->as_array();
    if (!items || items->size() != needed) {
      r.fail(*list, "scroller.colours.list: pattern " + std::to_string(pattern) + " takes " +
                        std::to_string(needed) + " colours");
    }
    for (std::size_t i = 0; i < needed; ++i) colours[i] = r.byte(*items->get(i), "a colour");
  }
  // The pattern says which item of the colour list a cell takes. The list has exactly as many
  // items as the highest index needs, so the lookup stays inside it.
  for (std::size_t i = 0; i < 256; ++i) map[i] = colours[pattern_index(block, pattern, i)];
}

// The two empty names hold places 2 and 3, so that "still" is stored as 4. Modes 2 and 3 can only
// be given, and are only extracted, as numbers.
constexpr std::array<std::string_view, 5> bounce_names = {"down", "up", "", "", "still"};

void read_scroller(Reader& r, const toml::table& scroller, ShowBlock& block) {
  r.only_keys(scroller,
              {"band_row", "bounce", "bounce_top", "bounce_bottom", "window", "font",
               "double_height", "step", "speed", "colours", "mask"},
              "[scroller]");
  // The field is taken by value, so what the block's accessor returns must be a handle that writes
  // through to the block. A plain reference would be copied as a number here and the setting would
  // be lost.
  const auto word_field = [&](const char* key, auto field, const char* name) {
    if (const toml::node* n = scroller.get(key)) {
      field = r.word(*n, std::string("scroller.") + key);
      r.record(name, *n);
    }
  };
  word_field("band_row", block.band_y(), "band_y");
  word_field("bounce_top", block.bounce_top(), "bounce_top");
  word_field("bounce_bottom", block.bounce_bottom(), "bounce_bottom");
  if (const toml::node* n = scroller.get("bounce")) {
    // named_byte would match "" with the first gap in bounce_names and store mode 2, so the empty
    // string is turned away first.
    if (n->is_string() && (*n->value<std::string>()).empty())
      r.fail(*n, "scroller.bounce: '' is no mode");
    block.bounce_mode() = r.named_byte(*n, "scroller.bounce", bounce_names);
    r.record("bounce_mode", *n);
  }
  if (const toml::node* n = scroller.get("window")) {
    const toml::array* window = n->as_array();
    // The second column is the first one without text, so a window of [0, 40] covers columns 0 to
    // 39. The two are stored as given; their order is not tested here.
    if (!window || window->size() != 2) {
      r.fail(*n, "scroller.window must be [first column with text, first column without]");
    }
    block.window_left() = r.word(*window->get(0), "scroller.window");
    block.window_right() = r.word(*window->get(1), "scroller.window");
    r.record("window_left", *window->get(0));
    r.record("window_right", *window->get(1));
  }
  if (const toml::node* n = scroller.get("font")) {
    block.font_number() = r.byte(*n, "scroller.font");
    r.record("font_number", *n);
  }
  if (const toml::node* n = scroller.get("double_height")) {
    block.double_height() = r.flag(*n, "scroller.double_height");
    r.record("double_height", *n);
  }
  // Both keys set the same field, so with both present one would silently win.
  if (scroller.contains("step") && scroller.contains("speed")) {
    r.fail(*scroller.get("speed"), "give scroller.step or scroller.speed, not both");
  }
  word_field("step", block.scroll_step(), "scroll_step");
  if (const toml::node* n = scroller.get("speed")) {
    // As the text's speed command has it: speed 0..3 gives steps 2, 4, 8 and 8.
    const auto speed = r.integer(*n, "scroller.speed", 0, 3);
    // The formula 2 * (speed + 1) fits speeds 0, 1 and 3 with 2, 4 and 8, but would give 6 for
    // speed 2, which is why that case stands apart.
    block.scroll_step() = static_cast<std::uint16_t>(speed == 2 ? 8 : 2 * (speed + 1));
    r.record("scroll_step", *n);
  }
  if (const toml::node* n = scroller.get("colours")) {
    read_colour_map(r, *n, block);
    r.record("colour_map", *n);
  }
  if (const toml::node* n = scroller.get("mask")) {
    const toml::array* mask = n->as_array();
    if (!mask || mask->size() > 8) r.fail(*n, "scroller.mask must be a list of up to 8 colours");
    // A given list replaces all eight entries, not just its first ones: three colours leave
    // entries 3 to 7 at mask_nothing, and an empty list clears the mask. Only when the key is
    // absent do the reference's entries stay.
    for (std::size_t i = 0; i < 8; ++i) {
      block.mask_colours()[i] =
          i < mask->size() ? r.word(*mask->get(i), "scroller.mask") : mask_nothing;
    }
    r.record("mask_colours", *n);
  }
}

void read_reserved(Reader& r, const toml::table& reserved, ShowBlock& block) {
  // The keys are compared as text, not as numbers, so the digits need capital letters: 0x61a0 is
  // reported as unknown.
  r.only_keys(reserved, {"0x61A0", "0x61A5"}, "[reserved]");
  if (const toml::node* n = reserved.get("0x61A0")) {
    const toml::array* bytes = n->as_array();
    if (!bytes || bytes->size() != 2) r.fail(*n, "reserved.0x61A0 holds 2 bytes");
    for (std::size_t i = 0; i < 2; ++i) block.reserved_61a0()[i] = r.byte(*bytes->get(i), "a byte");
  }
  if (const toml::node* n = reserved.get("0x61A5")) block.reserved_61a5() = r.byte(*n, "a byte");
}

// Bytes of `path` placed at `at` in `area`, which they must fit.
void place_rest(Reader& r, const toml::node& node, std::span<std::uint8_t> area, std::size_t at,
                const std::string& what) {
  const std::vector<std::uint8_t> rest = read_bytes(r.file(node, what));
  // The sizes are unsigned, so `at` must not be greater than the area, or the difference would
  // wrap to a huge number. Callers pass the count of bytes they have just placed there. The test
  // comes before the copy, so a file that is too long writes nothing.
  if (rest.size() > area.size() - at) {
    r.fail(node, what + ": " + std::to_string(rest.size()) + " bytes, but only " +
                     std::to_string(area.size() - at) + " are left after the rest of the area");
  }
  std::ranges::copy(rest, area.begin() + static_cast<long>(at));
}

// The index is the source number kept in the font table: 0 for the block's own slot, 2, 3 and 6
// for the ROM fonts. The empty names only hold the places between them.
constexpr std::array<std::string_view, 7> font_source_names = {"slot", "", "rom-8x14", "rom-8x8",
                                                               "",     "", "rom-8x16"};

void read_fonts(Reader& r, const toml::table& fonts, BuiltShow& built) {
  ShowBlock& block = built.block;
  for (const auto& [key, value] : fonts) {
    const std::string name(key.str());
    // The test allows exactly one digit, so forms such as "03" are refused, and the subtraction
    // below gives 0..7 without further checks.
    if (name.size() != 1 || name[0] < '0' || name[0] > '7') {
      r.fail(value, "[font." + name + "]: fonts are numbered 0 to 7");
    }
    const int number = name[0] - '0';
    const auto n = static_cast<std::size_t>(number);
    const std::string section = "[font." + name + "]";
    const toml::table& font = r.table(value, section);
    r.only_keys(font, {"height", "source", "file", "rest"}, section);
    const std::string index = "[" + name + "]";
    // Height and source are stored before the font file is looked at, because the file's glyph
    // height is compared with what the table holds by then, whether show.toml or the reference set
    // it.
    if (const toml::node* h = font.get("height")) {
      block.font_heights()[n] = r.word(*h, "font height");
      r.record("font_heights" + index, *h);
    }
    if (const toml::node* s = font.get("source")) {
      if (s->is_string() && (*s->value<std::string>()).empty())
        r.fail(*s, "font source: '' is none");
      // The two branches differ in range: a name gives a byte, but a number may be a full word, as
      // the field is one. Sending numbers through named_byte as well would refuse those above 255.
      block.font_bios_ids()[n] = s->is_string() ? r.named_byte(*s, "font source", font_source_names)
                                                : r.word(*s, "font source");
      r.record("font_bios_ids" + index, *s);
    }
    const toml::node* file = font.get("file");
    const toml::node* rest = font.get("rest");
    // Fonts 0 to 2 have entries in the font table but no glyph storage in the block, so n - 3
    // below would have no slot to point at.
    if ((file || rest) && number < 3) {
      r.fail(file ? *file : *rest, section + ": only fonts 3 to 7 have a font slot for a file");
    }
    if (number < 3) continue;
    // Slots lie one after another from font 3 on: font 5 uses the third, which starts at 2 *
    // font_slot_bytes.
    auto slot = block.font_slots().subspan((n - 3) * font_slot_bytes, font_slot_bytes);
    std::size_t used = 0;
    if (file) {
      const std::filesystem::path path = r.file(*file, section + " file");
      SlotFont glyphs;
      try {
        glyphs = read_font_file(path);
      } catch (const FontFileError& e) {
        r.fail(*file, e.what());
      }
      // A slot font's glyphs lie font_heights apart: a file of another height would be read
      // as a jumble. (A height the slot cannot hold is for check to report; the file then
      // fills the slot as it is.)
      const unsigned table_height = block.font_heights()[n];
      // The heights have to agree only when the font is drawn from its slot (source 0). A file
      // with 14 rows for a font whose table says 16 is refused, whereas with a ROM source the
      // slot's contents may have any height.
      if (block.font_bios_ids()[n] == 0 && table_height >= 1 && table_height <= 16 &&
          static_cast<unsigned>(glyphs.height) != table_height) {
        r.fail(*file, section + ": " + r.relative(path) + " has glyphs of " +
                          std::to_string(glyphs.height) + " rows, but the font table gives font " +
                          name + " " + std::to_string(table_height) + " rows");
      }
      std::ranges::copy(glyphs.glyphs, slot.begin());
      // Remembers where the glyphs end, so that the rest file continues right after them. With a
      // rest but no file it stays 0 and the rest starts the slot.
      used = glyphs.glyphs.size();
      r.record("font_slots[" + std::to_string(number - 3) + "]", *file);
      // What the font reader found out about the characters is kept by slot, index 0 for font 3,
      // because the block holds only the glyph bytes and a later check could not recover it from
      // them.
      built.sources.slot_lacking[n - 3] = glyphs.lacking;
      built.sources.slot_too_wide[n - 3] = glyphs.too_wide;
      built.sources.slot_blank[n - 3] = glyphs.blank;
      built.sources.slot_files[n - 3] = r.relative(path);
      for (std::string& warning : glyphs.warnings) {
        built.sources.file_warnings.push_back(
            {"font-file", "font_slots[" + std::to_string(number - 3) + "]", std::move(warning)});
      }
    }
    if (rest) place_rest(r, *rest, slot, used, section + " rest");
  }
}

void read_music(Reader& r, const toml::table& music, ShowBlock& block) {
  // The list names all music keys although only the switch and the header bytes are handled here.
  // The others are read by read_tune, and leaving them out would make them count as unknown.
  r.only_keys(music,
              {"on", "tune", "count", "header_start", "header_end", "track", "channel", "max_notes",
               "max_seconds"},
              "[music]");
  if (const toml::node* n = music.get("on")) {
    block.music_on() = r.flag(*n, "music.on");
    r.record("music_on", *n);
  }
  auto song = block.song();
  // A list may be shorter than its area. It then replaces only the first bytes, and those after it
  // stay as the reference block has them.
  const auto header_bytes = [&](const char* key, std::size_t at, std::size_t count) {
    const toml::node* n = music.get(key);
    if (!n) return;
    const toml::array* bytes = n->as_array();
    if (!bytes || bytes->size() > count) {
      r.fail(*n, std::string("music.") + key + " holds up to " + std::to_string(count) + " bytes");
    }
    for (std::size_t i = 0; i < bytes->size(); ++i) song[at + i] = r.byte(*bytes->get(i), "a byte");
  };
  header_bytes("header_start", 0, header_start_bytes);
  // Starts two bytes past the count's offset, so that header bytes never touch the count itself,
  // which read_tune writes.
  header_bytes("header_end", song_count_offset + 2, header_end_bytes);
}

std::string read_text_file(const std::filesystem::path& path) {
  // Going through read_bytes leaves CR LF pairs and zero bytes in the string, so that positions in
  // it match those in the file.
  const std::vector<std::uint8_t> bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

void read_tune(Reader& r, const toml::table* music, BuiltShow& built) {
  ShowBlock& block = built.block;
  // Runs even when show.toml has no [music] section, so that a tune.toml lying in the folder is
  // enough to give the show its tune. In that case `music` is null and the settings keep their
  // defaults.
  const std::filesystem::path path = r.file_or_default(music, "tune", "music.tune", "tune.toml");
  TuneSettings settings;
  if (music) {
    if (const toml::node* n = music->get("track")) {
      settings.track = static_cast<int>(r.integer(*n, "music.track", 1, 65535));
    }
    if (const toml::node* n = music->get("channel")) {
      settings.channel = static_cast<int>(r.integer(*n, "music.channel", 1, 16));
    }
    if (const toml::node* n = music->get("max_notes")) {
      settings.max_notes =
          static_cast<std::size_t>(r.integer(*n, "music.max_notes", 1, max_song_notes));
    }
    if (const toml::node* n = music->get("max_seconds")) {
      const std::optional<double> seconds = n->value<double>();
      // The value is read as a double, so whole numbers such as 90 are accepted too. The negated
      // comparison also catches NaN, which would pass a test written as *seconds <= 0.
      if (!seconds || !(*seconds > 0) || *seconds > 1e6)
        r.fail(*n, "music.max_seconds must be a number of seconds above 0");
      settings.max_seconds = *seconds;
    }
  }
  Tune tune;
  if (!path.empty()) {
    try {
      tune = load_tune(path, settings);
    } catch (const TuneFileError& e) {
      throw FolderError(e.what());
    }
    built.sources.tune_file = r.relative(path);
    built.sources.note_lines = tune.lines;
    for (const std::string& line : tune.report) built.notes.push_back(path.string() + ": " + line);
    for (const Tune::Warning& warning : tune.warnings) {
      built.sources.file_warnings.push_back({warning.code, "song", warning.message});
    }
  }
  auto song = block.song();
  // A note takes four bytes after the header: octave, pitch, and the duration with its low byte
  // first. A duration of 300 is 0x012C and is stored as 0x2C, 0x01.
  for (std::size_t i = 0; i < tune.notes.size(); ++i) {
    auto* at = &song[song_header_bytes + 4 * i];
    at[0] = tune.notes[i].octave;
    at[1] = tune.notes[i].pitch;
    at[2] = static_cast<std::uint8_t>(tune.notes[i].duration);
    at[3] = static_cast<std::uint8_t>(tune.notes[i].duration >> 8);
  }
  // Normally the number of notes loaded, and 0 without a tune, whatever count the reference holds.
  // music.count overrides it, so that a block whose header disagrees with its stored notes can be
  // rebuilt exactly.
  std::uint16_t count = static_cast<std::uint16_t>(tune.notes.size());
  if (const toml::node* n = music ? music->get("count") : nullptr) {
    count = r.word(*n, "music.count");
    r.record("song[count]", *n);
  }
  song[song_count_offset] = static_cast<std::uint8_t>(count);
  song[song_count_offset + 1] = static_cast<std::uint8_t>(count >> 8);
  // Line and column 0 mean the file as a whole. The places of single notes are in note_lines.
  if (!path.empty()) built.sources.fields["song"] = {built.sources.tune_file, 0, 0};
}

// The text in Unicode's composed form (NFC), as code page 437 has its accented letters: an
// editor or keyboard may write "é" as "e" and a combining accent. Malformed UTF-8 is left for
// the decoder to name.
std::string composed(const std::string& utf8, const std::string& name, BuiltShow& built) {
  utf8proc_uint8_t* out = nullptr;
  // The length is passed explicitly and the option for zero-terminated input is not set, so a zero
  // byte in the text does not cut it short.
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                   static_cast<utf8proc_ssize_t>(utf8.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  // A negative length is the library's error code, and no buffer is handed over then, so there is
  // nothing to free on this path.
  if (length < 0) return utf8;
  std::string nfc(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  // The library allocates the result with malloc, so it must go back through free and not delete.
  // The bytes have been copied into the string before this.
  std::free(out);
  if (nfc != utf8) {
    built.notes.push_back(name +
                          ": decomposed characters composed (Unicode NFC) for code page 437");
  }
  return nfc;
}

void read_text(Reader& r, const toml::table* text_section, BuiltShow& built) {
  std::filesystem::path path;
  if (text_section) r.only_keys(*text_section, {"file", "rest"}, "[text]");
  const toml::node* file_node = text_section ? text_section->get("file") : nullptr;
  if (file_node) {
    path = r.file(*file_node, "text.file");
  } else {
    const bool txt = std::filesystem::is_regular_file(r.folder() / "text.txt");
    const bool raw = std::filesystem::is_regular_file(r.folder() / "text.cp437");
    // With both default files present either could be the one meant, so the folder has to name
    // one. A file named in [text] skips this search altogether.
    if (txt && raw) {
      throw FolderError((r.folder() / show_file_name).string() +
                        ": the folder has both text.txt and text.cp437; name one in [text] file");
    }
    if (txt) path = r.folder() / "text.txt";
    if (raw) path = r.folder() / "text.cp437";
  }
  const toml::node* rest = text_section ? text_section->get("rest") : nullptr;
  // Without a text the show keeps the reference text, the end marker alone.
  if (path.empty() && !rest) return;
  auto field = built.block.text();
  // Clears what the reference block had here, so that none of its text is left behind a shorter
  // new one. This also happens when only a rest file is given.
  std::ranges::fill(field, 0);
  std::size_t used = 0;
  if (!path.empty()) {
    const std::string content = read_text_file(path);
    const std::string name = r.relative(path);
    Cp437Text text;
    // The extension alone decides: ".cp437", in small letters, is taken byte for byte, and a file
    // with any other name is decoded as UTF-8.
    if (path.extension() == ".cp437") {
      text = raw_cp437_text(content);
    } else {
      try {
        text = decode_utf8_text(composed(content, name, built), path.string());
      } catch (const std::runtime_error& e) {
        throw FolderError(e.what());
      }
    }
    // Tested after decoding, because the field holds one byte per character and a UTF-8 file may
    // have more bytes than characters.
    if (text.bytes.size() > field.size()) {
      throw FolderError(path.string() + ": the text has " + std::to_string(text.bytes.size()) +
                        " characters; the text field holds " + std::to_string(field.size()));
    }
    std::ranges::copy(text.bytes, field.begin());
    used = text.bytes.size();
    built.sources.text_file = name;
    // The places are moved out, not copied. `text` is not read again after this, and its byte
    // count was saved in `used` beforehand.
    built.sources.text_places = std::move(text.places);
    built.sources.fields["text"] = {name, 0, 0};
  }
  // The rest begins directly after the last byte of the text, which is where extraction cut it
  // off. If there is no text file it begins at the start of the field.
  if (rest) place_rest(r, *rest, field, used, "text.rest");
}

// The colours of palette entries that [picture.colours] gives, 0..255 each (above 63 only to
// keep a block exactly as it was).
void read_given_colours(Reader& r, const toml::node* node,
                        std::array<std::optional<Rgb6>, 256>& given) {
  if (!node) return;
  const toml::table& colours = r.table(*node, "picture.colours");
  for (const auto& [key, value] : colours) {
    const std::string name(key.str());
    // At most three digits and no sign are let through, so stoi cannot throw or overflow. Other
    // names become -1 and fail the range test together with numbers such as 300.
    const bool digits = !name.empty() && name.size() <= 3 &&
                        std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
    const int entry = digits ? std::stoi(name) : -1;
    if (entry < 0 || entry > 255)
      r.fail(value, "picture.colours: '" + name + "' is no palette entry (0..255)");
    const toml::array* rgb = value.as_array();
    if (!rgb || rgb->size() != 3) r.fail(value, "a colour is [red, green, blue], 0..63 each");
    Rgb6 c;
    for (std::size_t k = 0; k < 3; ++k) c[k] = r.byte(*rgb->get(k), "a colour component");
    // Only entries that are named get a value. The others stay empty, which the callers read as
    // "no colour given" and which differs from a given black.
    given[static_cast<std::size_t>(entry)] = c;
  }
}

std::vector<std::uint8_t> read_entry_list(Reader& r, const toml::node& node) {
  // An item is one entry or an inclusive pair, so [48, 63] gives 16 entries. Duplicates may occur
  // and do no harm, because the caller puts the result in a set.
  const toml::array* list = node.as_array();
  if (!list) r.fail(node, "picture.reserve must be a list of entries or [first, last] pairs");
  std::vector<std::uint8_t> entries;
  for (const toml::node& item : *list) {
    if (const toml::array* pair = item.as_array()) {
      if (pair->size() != 2) r.fail(item, "a reserved range is [first, last]");
      const std::uint8_t first = r.byte(*pair->get(0), "an entry");
      const std::uint8_t last = r.byte(*pair->get(1), "an entry");
      if (last < first) r.fail(item, "a reserved range runs from its first entry up to its last");
      // The counter is an int so that a pair ending at 255 stops; a byte would wrap to 0 and run
      // on. Unlike a cycling range, a reserved pair may not pass from 255 to 0.
      for (int e = first; e <= last; ++e) entries.push_back(static_cast<std::uint8_t>(e));
    } else {
      entries.push_back(r.byte(item, "an entry"));
    }
  }
  return entries;
}

// "48..63, 70, 72..79".
std::string entry_ranges(const std::vector<std::uint8_t>& sorted) {
  std::string out;
  for (std::size_t i = 0; i < sorted.size();) {
    // Stretches j over the run of neighbours that starts at i. For 48, 49, 50, 70 it first stops
    // at 50 and writes "48..50", then writes "70" by itself. A duplicate would break a run in two,
    // so the list has to be sorted and free of repeats.
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    out += (out.empty() ? "" : ", ") + std::to_string(sorted[i]) +
           (j > i ? ".." + std::to_string(sorted[j]) : "");
    i = j + 1;
  }
  return out;
}

// "picture.png: 62 colours, each in an entry of its own (exact, PSNR 50.2 dB)".
std::string picture_summary(const std::string& name, const QuantisedPicture& q) {
  char psnr[32];
  // An infinite value means that the result does not differ from the picture at all. It is written
  // as a word here, because printf's own form for it would read oddly with "dB" behind it.
  if (std::isinf(q.psnr)) {
    std::snprintf(psnr, sizeof psnr, "PSNR infinite");
  } else {
    std::snprintf(psnr, sizeof psnr, "PSNR %.1f dB", q.psnr);
  }
  const std::string colours = std::to_string(q.distinct_colours) +
                              (q.distinct_colours == 1 ? " colour" : " colours") + " at 6 bits";
  if (q.exact) return name + ": " + colours + ", each kept exactly (" + psnr + ")";
  return name + ": " + colours + " merged into the free palette entries" +
         (q.dithered ? ", dithered" : ", not dithered") + " (" + psnr + ")";
}

// A colour of show.toml: [red, green, blue] at the DAC's 0..63.
Rgb6 read_colour(Reader& r, const toml::node& node, const std::string& what) {
  const toml::array* rgb = node.as_array();
  if (!rgb || rgb->size() != 3) r.fail(node, what + " is [red, green, blue], 0..63 each");
  Rgb6 c;
  for (std::size_t k = 0; k < 3; ++k) {
    // The limit is 63 here, stricter than in read_given_colours, which takes whole bytes so that
    // unusual palettes survive an extract and a build.
    c[k] = static_cast<std::uint8_t>(r.integer(*rgb->get(k), what + " component", 0, 63));
  }
  return c;
}

// The picture as the quantiser takes it: 320 x 200 opaque colours, resized when the folder
// asks for a fit, its transparent pixels laid over the background.
std::vector<std::uint8_t> picture_colours(Reader& r, const toml::table* section,
                                          const std::filesystem::path& path,
                                          const PictureImage& image,
                                          std::optional<PictureFit> default_fit, BuiltShow& built) {
  // The caller's fit is only a default; a fit in show.toml takes its place.
  std::optional<PictureFit> fit = default_fit;
  if (const toml::node* n = section ? section->get("fit") : nullptr) {
    const std::optional<std::string> name = n->value<std::string>();
    // A wrong name or a value that is no string empties `fit`, and the next line reports it. It
    // must not fall back to the caller's default, which would hide the mistake.
    fit = name && n->is_string() ? parse_picture_fit(*name) : std::nullopt;
    if (!fit) r.fail(*n, "picture.fit must be \"cover\", \"contain\" or \"stretch\"");
  }
  Rgb6 background{0, 0, 0};
  if (const toml::node* n = section ? section->get("background") : nullptr) {
    background = read_colour(r, *n, "picture.background");
  }
  // The background is given at the DAC's 6 bits a component, while the picture is still at 8 bits
  // when the two are mixed, so it is brought to the picture's scale.
  const std::array<std::uint8_t, 3> background8{
      dac_to_8bit(background[0]), dac_to_8bit(background[1]), dac_to_8bit(background[2])};
  const std::string name = r.relative(path);
  // A picture that already has the screen's size is used pixel for pixel, even if a fit was asked
  // for. The fit matters only for other sizes, where having none is an error.
  const bool show_size = image.width == screen_width && image.height == screen_height;
  if (!show_size && !fit) {
    throw FolderError(path.string() + ": " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) +
                      " pixels; the picture must be 320 x 200, or [picture] fit (\"cover\", "
                      "\"contain\" or \"stretch\", or build --fit) resizes it");
  }
  if (show_size) {
    if (image.has_transparency) {
      built.notes.push_back(name + ": transparent pixels laid over the background");
    }
    return over_background(image, background8);
  }
  built.notes.push_back(name + ": " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " " + image.format + " fitted (" +
                        std::string(picture_fit_name(*fit)) +
                        ") to the 4:3 screen, 320 x 200 pixels of 5:6" +
                        (image.has_transparency ? "; transparent pixels over the background" : ""));
  // `fit` has a value here: a picture of another size without one has thrown above, and one of the
  // screen's size has already returned.
  return fit_picture(image, *fit, background8);
}

// An entry that [picture.colours] gives an indexed picture recolours its pixels: worth a word
// when the picture uses it and the colour differs from the picture's own.
void warn_of_recoloured_entries(const std::array<std::optional<Rgb6>, 256>& given,
                                const PictureImage& image, const std::string& name,
                                BuiltShow& built) {
  std::array<std::size_t, 256> pixels{};
  // Counts the pixels per entry, both to pass over entries the picture does not use and to tell
  // the author how many pixels change.
  for (const std::uint8_t index : image.indices) ++pixels[index];
  for (std::size_t e = 0; e < 256; ++e) {
    if (!given[e] || pixels[e] == 0) continue;
    // The picture's own colour is brought to 6 bits before the comparison, so that two colours
    // which differ only in bits the DAC drops do not give a warning.
    const Rgb6 own{dac_from_8bit(image.palette8[3 * e]), dac_from_8bit(image.palette8[3 * e + 1]),
                   dac_from_8bit(image.palette8[3 * e + 2])};
    if (own == *given[e]) continue;
    const auto colour = [](const Rgb6& c) {
      return "[" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " +
             std::to_string(c[2]) + "]";
    };
    built.sources.file_warnings.push_back(
        {"picture-recoloured", "picture_palette[" + std::to_string(e) + "]",
         "[picture.colours] " + std::to_string(e) + " = " + colour(*given[e]) + " recolours " +
             std::to_string(pixels[e]) + (pixels[e] == 1 ? " pixel" : " pixels") + " of " + name +
             ", whose entry " + std::to_string(e) + " is " + colour(own)});
  }
}

void read_picture(Reader& r, const toml::table* section, const std::vector<int>& listed_ranges,
                  std::optional<PictureFit> default_fit, BuiltShow& built) {
  ShowBlock& block = built.block;
  if (section)
    r.only_keys(*section, {"file", "fit", "background", "dither", "reserve", "cycling", "colours"},
                "[picture]");
  const std::filesystem::path path =
      r.file_or_default(section, "file", "picture.file", "picture.png");
  // Filled in place: GCC 12 takes the entries of a returned array of optionals for unset.
  std::array<std::optional<Rgb6>, 256> given;
  read_given_colours(r, section ? section->get("colours") : nullptr, given);
  auto palette = block.picture_palette();
  // Writes only the given entries over whatever the palette holds. For an indexed picture it must
  // therefore run after the picture's palette has been copied, or the given colours would be lost.
  const auto apply_given = [&] {
    for (std::size_t e = 0; e < 256; ++e) {
      if (given[e]) std::copy_n(given[e]->begin(), 3, palette.begin() + static_cast<long>(3 * e));
    }
  };
  // Colours may be given without any picture, for instance for the text alone. The pixels then
  // stay as the reference has them.
  if (path.empty()) {
    apply_given();
    return;
  }
  built.sources.fields["picture_pixels"] = {r.relative(path), 0, 0};
  built.sources.fields["picture_palette"] = {r.relative(path), 0, 0};
  PictureImage image;
  try {
    image = read_picture_file(path);
  } catch (const PictureFileError& e) {
    throw FolderError(e.what());
  }
  const std::string name = r.relative(path);
  for (const std::string& warning : image.warnings) built.warnings.push_back(warning);
  // An indexed picture keeps its entry numbers and palette, so the author's choice of entries,
  // cycling ranges included, survives. No quantising takes place on this path.
  if (image.indexed) {
    std::ranges::copy(image.indices, block.picture_pixels().begin());
    for (std::size_t i = 0; i < 768; ++i) palette[i] = dac_from_8bit(image.palette8[i]);
    apply_given();
    warn_of_recoloured_entries(given, image, name, built);
    // These settings have no effect on an indexed picture. That is worth a warning but not a
    // failure, since the picture comes out the same with or without them.
    for (const char* key : {"dither", "reserve", "cycling", "fit", "background"}) {
      if (section && section->contains(key)) {
        built.warnings.push_back(r.at(*section->get(key)) + "picture." + key +
                                 " applies to true-colour pictures; " + name +
                                 " is indexed and keeps its own colours");
      }
    }
    return;
  }

  const std::vector<std::uint8_t> colours =
      picture_colours(r, section, path, image, default_fit, built);
  QuantiseOptions options;
  if (const toml::node* dither = section ? section->get("dither") : nullptr) {
    if (!dither->is_boolean()) r.fail(*dither, "picture.dither must be true or false");
    options.dither = *dither->value<bool>();
  }
  // At first every given colour is fixed in its entry. The loops below take some of them out
  // again, for cycling ranges and reserved entries.
  options.fixed = given;
  // The entries of the listed cycling ranges: by default they keep the author's colours and
  // only the pixels painted in them ("painted"); "free" leaves those without a given colour to
  // the quantiser like any other entry, "reserved" keeps them out of the picture.
  static constexpr std::array<std::string_view, 3> cycling_names = {"painted", "free", "reserved"};
  std::size_t cycling = 0;
  if (const toml::node* n = section ? section->get("cycling") : nullptr) {
    if (!n->is_string())
      r.fail(*n, "picture.cycling must be \"painted\", \"free\" or \"reserved\"");
    cycling = r.named_byte(*n, "picture.cycling", cycling_names);
  }
  std::set<std::uint8_t> reserved;
  std::vector<std::uint8_t> uncoloured;
  std::set<int> uncoloured_ranges;
  for (const int range : listed_ranges) {
    const auto at = static_cast<std::size_t>(range);
    for (const std::uint8_t e : range_entries(block.cycle_first()[at], block.cycle_last()[at])) {
      // The numbers are positions in cycling_names: 2 is "reserved" and 0 "painted". Reserved
      // comes first, so such an entry is kept out of the picture even if it has a given colour.
      if (cycling == 2) {
        reserved.insert(e);
      } else if (given[e]) {
        // Moves the colour from `fixed` to `exclusive`, so that it is in only one of the two. This
        // applies under "free" as well, for a cycling entry whose colour the author gave.
        options.exclusive[e] = given[e];
        options.fixed[e].reset();
      } else if (cycling == 0) {
        uncoloured.push_back(e);
        uncoloured_ranges.insert(range);
      }
    }
  }
  if (!uncoloured.empty()) {
    // Ranges may overlap, so an entry can have been collected twice: 48..63 and 60..70 share four.
    // entry_ranges needs them in order and without repeats.
    std::sort(uncoloured.begin(), uncoloured.end());
    uncoloured.erase(std::unique(uncoloured.begin(), uncoloured.end()), uncoloured.end());
    std::string ranges;
    for (const int range : uncoloured_ranges)
      ranges += (ranges.empty() ? "" : ", ") + std::to_string(range);
    throw FolderError(
        (r.folder() / show_file_name).string() + ": " + name + " is true-colour, and palette " +
        (uncoloured.size() == 1 ? "entry " : "entries ") + entry_ranges(uncoloured) +
        " of cycling " + (uncoloured_ranges.size() == 1 ? "range " : "ranges ") + ranges +
        " take only pixels painted in their colours, but [picture.colours] gives them none: "
        "give their colours there, or set [picture] cycling = \"free\" to let the quantiser "
        "fill them or cycling = \"reserved\" to keep them out of the picture");
  }
  if (const toml::node* reserve = section ? section->get("reserve") : nullptr) {
    for (const std::uint8_t e : read_entry_list(r, *reserve)) reserved.insert(e);
  }
  QuantisedPicture quantised;
  try {
    // Reserved entries keep their colours (black where none is given) and take no pixel.
    QuantiseOptions with_reserved = options;
    // Reserving wins over what the entries were before: they leave both other groups and are only
    // kept. This is done on a copy after all reserved entries are known, whether from a cycling
    // range or from picture.reserve.
    for (const std::uint8_t e : reserved) {
      with_reserved.fixed[e].reset();
      with_reserved.exclusive[e].reset();
      with_reserved.kept[e] = given[e].value_or(Rgb6{0, 0, 0});
    }
    quantised = quantise_picture(colours, screen_width, screen_height, with_reserved);
  } catch (const std::runtime_error& e) {
    // The quantiser's message does not come with a place, so the picture's path is put in front
    // and the error becomes a FolderError like the others.
    throw FolderError(path.string() + ": " + e.what());
  }
  std::ranges::copy(quantised.pixels, block.picture_pixels().begin());
  std::ranges::copy(quantised.palette, palette.begin());
  built.notes.push_back(picture_summary(name, quantised));

  // Entries that the quantiser filled: the text's colours among them are for check to tell.
  for (std::size_t e = 0; e < 256; ++e) {
    // Marks an entry whose colour the author neither gave nor reserved. This is set only for
    // true-colour pictures, as the other paths have returned before.
    built.sources.chosen_colours[e] = !given[e] && !reserved.contains(static_cast<std::uint8_t>(e));
  }
}

// The fonts the text draws its characters in.
std::bitset<8> fonts_drawn(const ShowBlock& block) {
  // The text can change its font as it runs, so the font number in the block's start state is not
  // enough. The observer reads it from the running state at each drawn character and collects the
  // numbers.
  struct Fonts : TextPassObserver {
    std::bitset<8> drawn;
    void on_drawn(std::uint16_t, std::uint8_t, const ShowBlock& state) override {
      // Fonts from 8 on are ignored, because bitset::set throws for a position outside its size.
      if (state.font_number() < 8) drawn.set(state.font_number());
    }
  } fonts;
  run_text_pass(block, fonts);
  return fonts.drawn;
}

// A font whose slot the folder leaves empty draws the text invisibly: a first show of a
// picture and a text would show no words. A slot font that the text draws in and that
// show.toml does not mention ([font.N]) gets the ROM's 8 x 16 glyphs, 16 rows high.
void fill_unset_fonts(const toml::table* fonts, BuiltShow& built) {
  ShowBlock& block = built.block;
  // The answer depends on the text and on the starting font number, so the text and the scroller
  // settings must already be in the block.
  const std::bitset<8> drawn = fonts_drawn(block);
  for (std::size_t n = 3; n < 8; ++n) {
    // A [font.N] section counts as a decision even if it names no file, so its slot is left alone.
    // A source other than 0 means that the glyphs do not come from the slot at all.
    if (!drawn[n] || (fonts && fonts->contains(std::to_string(n))) || block.font_bios_ids()[n] != 0)
      continue;
    auto slot = block.font_slots().subspan((n - 3) * font_slot_bytes, font_slot_bytes);
    if (std::ranges::any_of(slot, [](std::uint8_t b) { return b != 0; })) continue;
    std::ranges::copy(rom_font_16(), slot.begin());
    // The height has to change together with the glyphs: these lie 16 rows apart, and a different
    // height in the table would cut them at the wrong places.
    block.font_heights()[n] = 16;
    built.notes.push_back("font " + std::to_string(n) +
                          ": the text draws in it and show.toml gives it no glyphs ([font." +
                          std::to_string(n) + "]): the ROM's 8 x 16 glyphs fill its slot");
  }
}

}  // namespace

BuiltShow build_show_folder(const std::filesystem::path& folder, const FolderOptions& options) {
  // Filled by the two tests below and not looked at, since a path that cannot be examined is
  // reported like a missing one.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    throw FolderError(folder.string() + ": not a show folder");
  }
  const std::filesystem::path toml_path = folder / show_file_name;
  if (!std::filesystem::is_regular_file(toml_path, error)) {
    throw FolderError(toml_path.string() + ": no such file (a show folder holds show.toml)");
  }
  toml::table root;
  try {
    const std::string content = read_text_file(toml_path);
    // The path is handed to the parser for its own records. Its exceptions are turned into
    // FolderError with line and column, so callers need to know only one kind of error.
    root = toml::parse(content, toml_path.string());
  } catch (const toml::parse_error& e) {
    throw FolderError(toml_path.string() + ":" + std::to_string(e.source().begin.line) + ":" +
                      std::to_string(e.source().begin.column) + ": " +
                      std::string(e.description()));
  }

  BuiltShow built;
  // The fixed tables and the working fields come from here, and no section of show.toml changes
  // them.
  built.block = make_reference_block();
  built.sources.folder = folder;
  ShowBlock& block = built.block;
  // The reference's own cycling ranges must not run in a show that lists none, so all 16 are
  // stopped before read_cycles sets the listed ones. Extraction leaves out ranges that hold
  // exactly these values.
  std::ranges::fill(block.cycle_first(), spare_range_value);
  std::ranges::fill(block.cycle_last(), spare_range_value);
  std::ranges::fill(block.cycle_delay(), spare_range_value);
  std::ranges::fill(block.cycle_direction(), direction_stopped);

  Reader r(folder, built);
  r.only_keys(root,
              {"effects", "cycle", "scroller", "music", "font", "picture", "text", "reserved"},
              "show.toml");
  // Null means that the section is absent, which is allowed. A key of that name that is no table
  // throws, so that a line such as "music = true" is not ignored.
  const auto section = [&](const char* key) -> const toml::table* {
    const toml::node* n = root.get(key);
    return n ? &r.table(*n, std::string("[") + key + "]") : nullptr;
  };
  if (const toml::table* t = section("effects")) read_effects(r, *t, block);
  std::vector<int> listed_ranges;
  // Taken from the root directly and not through `section`, because [[cycle]] makes an array of
  // tables and the table test would refuse it.
  if (const toml::node* n = root.get("cycle")) listed_ranges = read_cycles(r, *n, block);
  if (const toml::table* t = section("scroller")) read_scroller(r, *t, block);
  if (const toml::table* t = section("reserved")) read_reserved(r, *t, block);
  const toml::table* fonts = section("font");
  if (fonts) read_fonts(r, *fonts, built);
  const toml::table* music = section("music");
  if (music) read_music(r, *music, block);
  read_tune(r, music, built);
  read_text(r, section("text"), built);
  // Has to follow both read_fonts, which may fill a slot or set its source, and read_text, whose
  // commands decide which fonts are drawn in.
  fill_unset_fonts(fonts, built);
  // Comes after read_cycles, since the listed ranges and their first and last entries in the block
  // decide which palette entries the quantiser may use.
  read_picture(r, section("picture"), listed_ranges, options.fit, built);
  return built;
}

bool field_is_at_reference(const ShowBlock& block, const FieldInfo& field) {
  // Compares the raw bytes of the field in both images, so it works for any field type without
  // knowing its layout.
  const auto ours = block.image().subspan(field.offset, field.size);
  const auto theirs = reference_block().image().subspan(field.offset, field.size);
  return std::ranges::equal(ours, theirs);
}

namespace {

// ---- writing the folder -----------------------------------------------------------------------

bool is_fixed_table(std::string_view name) {
  // These fields have no setting in show.toml, so an extracted folder cannot carry a change in
  // them. extract_show_folder warns when one differs.
  static constexpr std::string_view tables[] = {
      "semitone_ratios",        "octave_base_hz",    "articulation_tenths",
      "gradient_pattern_table", "gradient_patterns", "plane2_access_pairs",
      "text_mode_pairs",        "row_move_table",    "gradient_lengths"};
  return std::ranges::find(tables, name) != std::end(tables);
}

std::string quoted(std::string_view s) {
  // Adds no escapes, so it suits only strings without quotes or backslashes, such as the fixed
  // names and generated file names passed here.
  return "\"" + std::string(s) + "\"";
}

std::string named(unsigned value, std::span<const std::string_view> names) {
  // A gap in the list or a value past its end is written as a number, which the readers also
  // accept. Bounce mode 4 gives "still" in quotes, while mode 2 gives a bare 2.
  if (value < names.size() && !names[value].empty()) return quoted(names[value]);
  return std::to_string(value);
}

std::string flag_value(unsigned value) {
  return value == 0 ? "false" : value == 1 ? "true" : std::to_string(value);
}

template <typename Range>
std::string list(const Range& values) {
  std::string out = "[";
  bool first = true;
  for (const auto v : values) {
    out += (first ? "" : ", ") + std::to_string(static_cast<unsigned>(v));
    first = false;
  }
  return out + "]";
}

// The bytes without their trailing zeros.
std::vector<std::uint8_t> trimmed(std::span<const std::uint8_t> bytes) {
  // Bytes that are all zero give an empty result, which the callers take as nothing to write.
  std::size_t end = bytes.size();
  while (end > 0 && bytes[end - 1] == 0) --end;
  return {bytes.begin(), bytes.begin() + static_cast<long>(end)};
}

// The colour map as show.toml writes it: one colour, a pattern with a start colour or a list,
// or the map itself.
std::string colour_map_value(const ShowBlock& block) {
  const auto map = block.colour_map();
  // Tried first because one colour also fits every pattern and would otherwise be written as a
  // list of equal colours.
  if (std::ranges::all_of(map, [&](std::uint8_t c) { return c == map[0]; })) {
    return std::to_string(map[0]);
  }
  const ShowBlock& reference = reference_block();
  for (unsigned p = 0; p < gradient_pattern_count; ++p) {
    // The reference's patterns are used and not those of the block at hand, because a build will
    // read the pattern from the reference again.
    const std::size_t needed = pattern_colours(reference, p);
    std::vector<int> colours(needed, -1);
    bool fits = true;
    for (std::size_t i = 0; i < 256 && fits; ++i) {
      // Works out the list backwards: -1 marks a colour not seen yet, the first cell with an index
      // sets it, and later cells with that index must agree. Indices 0, 0, 1 with colours 5, 5, 9
      // give the list 5, 9. With 5, 6, 9 the second cell disagrees and the pattern is dropped.
      int& c = colours[pattern_index(reference, p, i)];
      fits = c < 0 || c == map[i];
      c = map[i];
    }
    if (!fits) continue;
    bool counts_up = true;
    // The mask makes the count pass from 255 to 0, just as read_colour_map counts from a start
    // colour: 250 is followed after six steps by 0. The first pattern that fits is taken.
    for (std::size_t i = 0; i < needed; ++i)
      counts_up = counts_up && colours[i] == ((colours[0] + static_cast<int>(i)) & 0xFF);
    if (counts_up) {
      return "{ pattern = " + std::to_string(p) + ", start = " + std::to_string(colours[0]) + " }";
    }
    return "{ pattern = " + std::to_string(p) + ", list = " + list(colours) + " }";
  }
  std::string rows = "{ map = [\n";
  // TOML allows line breaks and a comma after the last item inside an array, so the rows can be
  // written alike without treating the last one apart.
  for (std::size_t y = 0; y < 32; ++y) rows += "  " + list(map.subspan(y * 8, 8)) + ",\n";
  return rows + "] }";
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

}  // namespace

ExtractedShow extract_show_folder(const ShowBlock& block) {
  ExtractedShow out;
  std::ostringstream toml;
  const auto add_file = [&](std::string name, std::vector<std::uint8_t> bytes) {
    out.files.push_back({std::move(name), std::move(bytes)});
  };

  for (const FieldInfo& field : show_fields) {
    // Only fields that differ need a look. Those that differ and are neither working fields nor
    // fixed tables get no warning in this loop.
    if (field_is_at_reference(block, field)) continue;
    if (field.use == FieldUse::W) {
      out.warnings.push_back("working field " + std::string(field.name) +
                             " is not at its initial value; a build resets it");
    } else if (is_fixed_table(field.name)) {
      out.warnings.push_back("fixed table " + std::string(field.name) +
                             " differs from the player's; a build puts the player's back");
    }
  }

  toml << "# A marquee show folder: `marquee build` makes the show from it, and\n"
          "# docs/show-folder.md describes every setting.\n\n";
  toml << "[effects]\n"
       << "opening = " << named(block.opening_effect(), opening_names) << "\n"
       << "entrance = " << named(block.entrance_effect(), wipe_names) << "\n"
       << "exit = " << named(block.exit_effect(), wipe_names) << "\n";

  for (std::size_t r = 0; r < 16; ++r) {
    const std::uint8_t first = block.cycle_first()[r], last = block.cycle_last()[r];
    const std::uint8_t delay = block.cycle_delay()[r], direction = block.cycle_direction()[r];
    // A range that matches the spare values in all four fields is left out, since a build fills it
    // the same way. If only the delay differs, the range is written in full, as read_cycles needs
    // every key.
    if (first == spare_range_value && last == spare_range_value && delay == spare_range_value &&
        direction == direction_stopped)
      continue;
    toml << "\n[[cycle]]\nrange = " << r << "\nfirst = " << int{first} << "\nlast = " << int{last}
         << "\ndirection = " << named(direction, direction_names) << "\ndelay = " << int{delay}
         << "\n";
  }

  toml << "\n[scroller]\n"
       << "band_row = " << block.band_y() << "\n"
       << "bounce = " << named(block.bounce_mode(), bounce_names) << "\n"
       << "bounce_top = " << block.bounce_top() << "\n"
       << "bounce_bottom = " << block.bounce_bottom() << "\n"
       << "window = [" << block.window_left() << ", " << block.window_right() << "]\n"
       << "font = " << int{block.font_number()} << "\n"
       << "double_height = " << flag_value(block.double_height()) << "\n"
       << "step = " << block.scroll_step() << "\n"
       << "colours = " << colour_map_value(block) << "\n";
  // Only the entries at the end are dropped. One that masks nothing between two others stays in
  // the list, so that the later ones keep their positions.
  std::size_t masks = 8;
  while (masks > 0 && block.mask_colours()[masks - 1] == mask_nothing) --masks;
  if (masks > 0) {
    std::vector<unsigned> entries;
    for (std::size_t i = 0; i < masks; ++i) entries.push_back(block.mask_colours()[i]);
    toml << "mask = " << list(entries) << "\n";
  }

  // The tune: every note the header counts, and any stored after them, so that nothing of
  // the song area is lost.
  const auto song = block.song();
  const unsigned count =
      static_cast<unsigned>(song[song_count_offset] | song[song_count_offset + 1] << 8);
  std::size_t stored = 0;
  for (std::size_t i = 0; i < max_song_notes; ++i) {
    const auto* at = &song[song_header_bytes + 4 * i];
    // Ends as one past the last note with any byte set, so empty notes between others are counted
    // along with them.
    if (at[0] | at[1] | at[2] | at[3]) stored = i + 1;
  }
  // Takes the greater of the counted notes, held to what the area can store, and the stored ones.
  // A count of 3 with five notes stored writes five, and the count line below keeps the 3.
  const std::size_t notes_written =
      std::max<std::size_t>(std::min<std::size_t>(count, max_song_notes), stored);
  toml << "\n[music]\non = " << flag_value(block.music_on()) << "\n";
  if (notes_written > 0) {
    std::vector<SongNote> notes(notes_written);
    for (std::size_t i = 0; i < notes_written; ++i) {
      const auto* at = &song[song_header_bytes + 4 * i];
      notes[i] = {at[0], at[1], static_cast<std::uint16_t>(at[2] | at[3] << 8)};
    }
    toml << "tune = \"tune.toml\"\n";
    add_file("tune.toml", bytes_of(write_tune_toml(notes)));
  }
  // Written only when it differs from the number of notes in the file, because read_tune otherwise
  // takes the count from there.
  if (count != notes_written) toml << "count = " << count << "\n";
  const std::vector<std::uint8_t> header_start = trimmed(song.subspan(0, header_start_bytes));
  const std::vector<std::uint8_t> header_end =
      trimmed(song.subspan(song_count_offset + 2, header_end_bytes));
  if (!header_start.empty()) toml << "header_start = " << list(header_start) << "\n";
  if (!header_end.empty()) toml << "header_end = " << list(header_end) << "\n";

  const std::bitset<8> drawn = fonts_drawn(block);
  for (std::size_t n = 0; n < 8; ++n) {
    const unsigned height = block.font_heights()[n], id = block.font_bios_ids()[n];
    const bool table_as_reference =
        height == reference_block().font_heights()[n] && id == reference_block().font_bios_ids()[n];
    std::vector<std::uint8_t> glyphs, rest;
    int slot_height = 0;
    if (n >= 3) {
      const auto slot = block.font_slots().subspan((n - 3) * font_slot_bytes, font_slot_bytes);
      if (std::ranges::any_of(slot, [](std::uint8_t b) { return b != 0; })) {
        // A height outside 1..16 cannot describe glyphs in the slot, so the slot is cut as if it
        // had 16 rows. The table's own height is still written to show.toml as it is.
        slot_height = height >= 1 && height <= 16 ? static_cast<int>(height) : 16;
        // 256 glyphs of one byte per row: 14 rows make 3584 bytes for the font file. What follows
        // in the slot, without its trailing zeros, goes into the rest file.
        const std::size_t glyph_bytes = 256u * static_cast<unsigned>(slot_height);
        glyphs.assign(slot.begin(), slot.begin() + static_cast<long>(glyph_bytes));
        rest = trimmed(slot.subspan(glyph_bytes));
      }
    }
    // An empty slot that the text draws in is written out as such, so that a build leaves it
    // empty rather than filling it with the ROM's glyphs.
    if (table_as_reference && slot_height == 0 && !(n >= 3 && drawn[n])) continue;
    toml << "\n[font." << n << "]\nheight = " << height
         << "\nsource = " << named(id, font_source_names) << "\n";
    if (slot_height > 0) {
      const std::string name = "font-" + std::to_string(n);
      toml << "file = " << quoted(name + ".psf") << "\n";
      add_file(name + ".psf", encode_psf2(SlotFont{slot_height, glyphs}));
      if (!rest.empty()) {
        toml << "rest = " << quoted(name + "-rest.bin") << "\n";
        add_file(name + "-rest.bin", rest);
      }
    }
  }

  const auto palette = block.picture_palette();
  const auto pixels = block.picture_pixels();
  // The palette is looked at as well as the pixels: a picture all in entry 0 is still worth
  // writing if its palette holds colours.
  const bool has_picture = std::ranges::any_of(pixels, [](std::uint8_t b) { return b != 0; }) ||
                           std::ranges::any_of(palette, [](std::uint8_t b) { return b != 0; });
  if (has_picture) {
    toml << "\n[picture]\nfile = \"picture.png\"\n";
    add_file("picture.png", encode_indexed_png(pixels, palette, screen_width, screen_height));
    // Components above the DAC's 63 do not survive a PNG palette; they are kept here.
    std::string beyond;
    for (std::size_t e = 0; e < 256; ++e) {
      const auto c = palette.subspan(3 * e, 3);
      if (std::ranges::any_of(c, [](std::uint8_t v) { return v > 63; })) {
        // The whole colour is written, not just the component that is too large, because a
        // [picture.colours] entry always takes three. A build lays it over the palette from the
        // PNG file.
        beyond += std::to_string(e) + " = " + list(c) + "\n";
      }
    }
    // Follows the keys of [picture], because in TOML a new table header ends the table before it,
    // and keys written after it would belong to the colours.
    if (!beyond.empty()) toml << "\n[picture.colours]\n" << beyond;
  }

  // Divides the field in two: the bytes the text pass reads become the editable text file, and
  // whatever lies behind them goes into the rest file.
  const std::size_t read = text_bytes_read(block);
  const auto text = block.text();
  toml << "\n[text]\nfile = \"text.txt\"\n";
  add_file("text.txt", bytes_of(encode_utf8_text(std::vector<std::uint8_t>(
                           text.begin(), text.begin() + static_cast<long>(read)))));
  // Trailing zeros can be dropped because read_text clears the whole field before it places the
  // text and the rest.
  const std::vector<std::uint8_t> text_rest = trimmed(text.subspan(read));
  if (!text_rest.empty()) {
    toml << "rest = \"text-rest.bin\"\n";
    add_file("text-rest.bin", text_rest);
  }

  // The results of find_field are dereferenced unchecked, so both names must stay in the field
  // table. If either field differs, both are written.
  if (!field_is_at_reference(block, *find_field("reserved_61a0")) ||
      !field_is_at_reference(block, *find_field("reserved_61a5"))) {
    toml << "\n[reserved]\n0x61A0 = " << list(block.reserved_61a0())
         << "\n0x61A5 = " << int{block.reserved_61a5()} << "\n";
  }

  // show.toml is complete only now, because the parts above add their files while its text is
  // still being composed. It is put in front so that it leads the list.
  out.files.insert(out.files.begin(), ExtractedFile{show_file_name, bytes_of(toml.str())});
  return out;
}

}  // namespace marquee
