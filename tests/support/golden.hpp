// Golden files: expected outputs kept in tests/golden. On a mismatch the actual output is
// written beside the golden file as NAME.ACTUAL; with MARQUEE_REBASELINE=1 in the environment
// the golden file itself is rewritten instead.
#pragma once

#include <string>

#include "kit/headless_run.hpp"
#include "show/show_block.hpp"

namespace marquee::testing {

// Passes when `actual` equals the golden file tests/golden/<name>; otherwise fails the
// current test with the first differing line.
void expect_golden_text(const std::string& name, const std::string& actual);

// The machine trace of a headless run, as text.
std::string trace_of(const ShowBlock& block, const HeadlessOptions& options);

// Options for a run with one key at `seconds` (no time limit) or, with no key, a limit.
HeadlessOptions key_at_seconds(double seconds);

}  // namespace marquee::testing
