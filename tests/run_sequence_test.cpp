#include <gtest/gtest.h>

#include "media/builtin_show.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

TEST(RunSequence, BuiltinShowTraceWithKeyAtThreeSeconds) {
  testing::expect_golden_text("builtin-show-key-3s.trace",
                              testing::trace_of(make_builtin_show(), testing::key_at_seconds(3)));
}

}  // namespace
}  // namespace marquee
