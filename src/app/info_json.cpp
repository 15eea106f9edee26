/*
 * Describes shows as JSON, one object on one line per show. write_info_json_lines loads each named
 * show as the built-in one, a folder or a file, applies the overrides, checks the result and hands
 * it to show_as_json. The helpers return finished JSON text that JsonObject and json_array join
 * without looking inside, so escaping has to happen where a string enters. A show that fails gets
 * an error object in its place and the rest go on, but an OptionError ends the whole run.
 */
#include "app/info_json.hpp"

#include <nettle/sha2.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>

#include "app/run_options.hpp"
#include "app/show_summary.hpp"
#include "authoring/show_check.hpp"
#include "authoring/show_folder.hpp"
#include "kit/headless_run.hpp"
#include "showfiles/builtin_show.hpp"
#include "showfiles/show_file.hpp"
#include "player/run_sequence.hpp"

namespace marquee {
namespace {

// The block from its first field: the same show gives the same digest in any of its forms.
std::string block_sha256(const ShowBlock& block) {
  // The bytes ahead of the first field are left out of the digest, so a difference there does not
  // change it.
  const auto bytes = std::span(block.image()).subspan(ShowBlock::first_field);
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), bytes.data());
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  std::string hex;
  for (const std::uint8_t b : digest) {
    static constexpr char digits[] = "0123456789abcdef";
    // High half first: the byte 0xA7 becomes "a7".
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// A JSON object written field by field.
class JsonObject {
 public:
  // The value goes in unchanged and must already be valid JSON; plain strings belong in text(),
  // which quotes them. Repeated names are not detected.
  JsonObject& field(std::string_view name, const std::string& raw_json) {
    // The text starts as a lone brace, so a length above 1 means a field is already there and a
    // comma is due.
    text_ += text_.size() > 1 ? "," : "";
    text_ += json_string(name) + ":" + raw_json;
    return *this;
  }
  JsonObject& text(std::string_view name, std::string_view value) {
    return field(name, json_string(value));
  }
  // Written with three decimals: 12.3456 becomes 12.346.
  JsonObject& number(std::string_view name, double value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.3f", value);
    return field(name, digits);
  }
  // Callers convert to std::uint64_t explicitly, since a plain int would fit this overload and the
  // double one equally well and not compile.
  JsonObject& number(std::string_view name, std::uint64_t value) {
    return field(name, std::to_string(value));
  }
  JsonObject& boolean(std::string_view name, bool value) {
    return field(name, value ? "true" : "false");
  }
  // The closing brace goes on a copy, so the object itself stays open and could take more fields.
  std::string str() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

// The items must already be JSON; an empty list gives [].
std::string json_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

template <std::size_t N>
std::string effect_json(unsigned number, const std::array<std::string_view, N>& names) {
  // The stored number is kept as it is, while the name falls back to the first entry. The
  // beyond_table flag tells a reader that the two do not belong together.
  const bool beyond = number >= names.size();
  return JsonObject()
      .number("number", std::uint64_t{number})
      .text("name", names[beyond ? 0 : number])
      .boolean("beyond_table", beyond)
      .str();
}

std::string cycling_json(const ShowBlock& block) {
  std::vector<std::string> ranges;
  for (int r = 0; r < 16; ++r) {
    const int direction = block.cycle_direction()[r];
    // Stopped ranges are left out, so a reader must go by the range field and not by the place in
    // the array.
    if (direction == 2) continue;
    // The delay is a signed byte raised to at least 1 before it becomes unsigned: 0xFE is -2 and
    // is written as 1 instead of wrapping to a huge number.
    ranges.push_back(
        JsonObject()
            .number("range", std::uint64_t(r))
            .number("first", std::uint64_t{block.cycle_first()[r]})
            .number("last", std::uint64_t{block.cycle_last()[r]})
            .text("direction", direction == 1 ? "toward_first" : "toward_last")
            .number("delay", std::uint64_t(std::max(1, static_cast<int>(static_cast<std::int8_t>(
                                                           block.cycle_delay()[r])))))
            .str());
  }
  return json_array(ranges);
}

std::string scroller_json(const ShowBlock& block) {
  std::vector<std::string> masks;
  for (std::size_t i = 0; i < 8; ++i) {
    const unsigned m = block.mask_colours()[i];
    // Unused mask places, those above 255, are dropped, so the array may hold fewer than eight
    // colours or none.
    if (m <= 255) masks.push_back(std::to_string(m));
  }
  const unsigned mode = block.bounce_mode();
  return JsonObject()
      .number("band_row", std::uint64_t{block.band_y()})
      .text("bounce", mode == 4   ? "off"
                      : mode == 0 ? "down"
                                  : "up")
      .number("bounce_top", std::uint64_t{block.bounce_top()})
      .number("bounce_bottom", std::uint64_t{block.bounce_bottom()})
      .number("window_left", std::uint64_t{block.window_left()})
      .number("window_right", std::uint64_t{block.window_right()})
      .number("font", std::uint64_t{block.font_number()})
      .boolean("double_height", block.double_height() != 0)
      .number("step", std::uint64_t{block.scroll_step()})
      .field("mask_colours", json_array(masks))
      .str();
}

std::string fonts_json(const ShowBlock& block) {
  std::vector<std::string> fonts;
  for (int n = 0; n < 8; ++n) {
    const unsigned id = block.font_bios_ids()[n] & 0xFF;
    JsonObject font;
    font.number("number", std::uint64_t(n)).number("rows", std::uint64_t{block.font_heights()[n]});
    // The source field tells which key follows it: built_in_id when the low byte of the id is not
    // 0, slot otherwise.
    if (id != 0) {
      font.text("source", "built_in").number("built_in_id", std::uint64_t{id});
    } else {
      font.text("source", "slot").number("slot", std::uint64_t(n - 3));
    }
    fonts.push_back(font.str());
  }
  return json_array(fonts);
}

std::string findings_json(const std::vector<Finding>& findings) {
  std::uint64_t errors = 0, warnings = 0;
  // The conditional picks the counter to raise; a finding that is not an error counts as a
  // warning.
  for (const Finding& f : findings) (f.severity == Severity::error ? errors : warnings) += 1;
  return JsonObject().number("errors", errors).number("warnings", warnings).str();
}

std::string file_json(const std::string& file) {
  // An empty name stands for the built-in show and becomes null, unquoted.
  return file.empty() ? "null" : json_string(file);
}

}  // namespace

// Two kinds of warnings appear: findings holds just the counts from the check, while warnings
// holds the messages from loading or building. The nested objects are closed with str() before
// they go in.
std::string show_as_json(const ShowBlock& block, const ShowDescription& description,
                         const std::vector<Finding>& findings) {
  const TuneLength tune = tune_length(block);
  const TextTranscript transcript = text_transcript(block);
  std::vector<std::string> warnings;
  for (const std::string& w : description.warnings) warnings.push_back(json_string(w));
  return JsonObject()
      .field("file", file_json(description.file))
      .text("sha256", block_sha256(block))
      .text("kind", description.kind)
      .field("effects",
             JsonObject()
                 .field("opening", effect_json(block.opening_effect(), opening_effect_names))
                 .field("entrance", effect_json(block.entrance_effect(), wipe_effect_names))
                 .field("exit", effect_json(block.exit_effect(), wipe_effect_names))
                 .str())
      .field("cycling", cycling_json(block))
      .field("scroller", scroller_json(block))
      .field("fonts", fonts_json(block))
      .field("tune", JsonObject()
                         .number("notes", std::uint64_t{tune.notes})
                         .number("ticks", tune.ticks)
                         .number("seconds", tune.seconds())
                         .boolean("playing_at_start", block.music_on() != 0)
                         .str())
      .number("text_bytes", std::uint64_t{transcript.text_bytes})
      .text("transcript", transcript.utf8)
      .field("findings", findings_json(findings))
      .field("warnings", json_array(warnings))
      .str();
}

int write_info_json_lines(const std::vector<std::string>& files,
                          const std::vector<std::string>& overrides, std::FILE* out) {
  std::vector<std::string> names = files;
  // With no files named, one empty name stands in, so the built-in show is described.
  if (names.empty()) names.emplace_back();
  int failed = 0;
  for (const std::string& file : names) {
    std::string line;
    try {
      ShowDescription description{file, "block", {}};
      ShowBlock block;
      // Declared outside the branch because check_show below is given a pointer to its sources,
      // which must still exist then. It stays empty for shows that are not folders.
      std::optional<BuiltShow> built;
      std::error_code error;
      if (file.empty()) {
        block = make_builtin_show();
      } else if (std::filesystem::is_directory(file, error)) {
        built = build_show_folder(file);
        description.kind = "folder";
        description.warnings = built->warnings;
        block = built->block;
      } else {
        LoadedShow loaded = load_show_file(file);
        description.kind = loaded.kind == "block image" ? "image" : loaded.kind;
        description.warnings = loaded.warnings;
        block = loaded.block;
      }
      // Applied before the digest and the check, so both describe the show as changed by the
      // overrides.
      for (const std::string& assignment : overrides) apply_field_override(block, assignment);
      line = show_as_json(block, description, check_show(block, built ? &built->sources : nullptr));
    } catch (const OptionError&) {
      throw;  // a bad --set is the same for every show: a usage error, not a show's
    } catch (const std::exception& e) {
      // Replaces the whole description: a failed show has just the fields file and error, and its
      // line keeps its place in the order of the names.
      line = JsonObject().field("file", file_json(file)).text("error", e.what()).str();
      ++failed;
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  // The number of shows that failed, 0 when all were described.
  return failed;
}

}  // namespace marquee
