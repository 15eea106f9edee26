// The command line's --set: fields of the block set by name before a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/run_options.hpp"
#include "show/show_block.hpp"

namespace marquee {
namespace {

TEST(FieldOverride, SetsByteAndWordFieldsByName) {
  ShowBlock block = make_reference_block();
  apply_field_override(block, "entrance_effect=7");
  apply_field_override(block, "exit_effect=0x0A");
  apply_field_override(block, "band_y=0x1234");
  EXPECT_EQ(block.entrance_effect(), 7);
  EXPECT_EQ(block.exit_effect(), 10);
  EXPECT_EQ(block.image()[field_offset::band_y], 0x34);
  EXPECT_EQ(block.image()[field_offset::band_y + 1], 0x12);
}

TEST(FieldOverride, RejectsWhatItCannotSetAndLeavesTheBlockAlone) {
  const struct {
    const char* assignment;
    const char* message_part;
  } cases[] = {
      {"no_such_field=1", "no field named 'no_such_field'"},
      {"entrance_effect=256", "does not fit entrance_effect"},
      {"band_y=65536", "does not fit band_y"},
      {"entrance_effect=99999999999999999999999", "entrance_effect"},
      {"picture_palette=1", "is a table of 768 bytes"},
      {"entrance_effect", "is not FIELD=VALUE"},
      {"entrance_effect=", "is not a number"},
      {"entrance_effect=-1", "is not a number"},
      {"entrance_effect=7x", "is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.assignment);
    ShowBlock block = make_reference_block();
    const ShowBlock untouched = block;
    try {
      apply_field_override(block, c.assignment);
      ADD_FAILURE() << "accepted";
    } catch (const OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::ranges::equal(block.image(), untouched.image()));
  }
}

}  // namespace
}  // namespace marquee
