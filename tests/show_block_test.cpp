#include <gtest/gtest.h>

#include "player/show_block.hpp"

namespace marquee {
namespace {

TEST(ShowBlock, FieldsTileTheBlockWithoutGaps) {
  std::size_t next = ShowBlock::first_field;
  for (const FieldInfo& field : show_fields) {
    EXPECT_EQ(field.offset, next) << field.name;
    next = field.offset + field.size;
  }
  EXPECT_EQ(next, ShowBlock::image_size);
  EXPECT_EQ(ShowBlock::block_size, 128'464u);
  EXPECT_EQ(ShowBlock::image_size, 128'474u);
}

}  // namespace
}  // namespace marquee
