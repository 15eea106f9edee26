#include "support/golden.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "kit/trace_writer.hpp"

namespace marquee::testing {

void expect_golden_text(const std::string& name, const std::string& actual) {
  const std::string path = std::string(MARQUEE_GOLDEN_DIR) + "/" + name;
  const char* rebaseline = std::getenv("MARQUEE_REBASELINE");
  if (rebaseline && std::string(rebaseline) == "1") {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "no golden file " << path << " (run with MARQUEE_REBASELINE=1 to make it)";
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == actual) return;
  std::ofstream(path + ".ACTUAL", std::ios::binary) << actual;
  std::istringstream want(expected.str()), got(actual);
  std::string want_line, got_line;
  for (int line = 1;; ++line) {
    const bool more_want = static_cast<bool>(std::getline(want, want_line));
    const bool more_got = static_cast<bool>(std::getline(got, got_line));
    if (!more_want && !more_got) break;
    if (!more_want || !more_got || want_line != got_line) {
      ADD_FAILURE() << name << " differs at line " << line << "\n  golden: " << want_line
                    << "\n  actual: " << got_line << "\n(actual output in " << path
                    << ".ACTUAL; MARQUEE_REBASELINE=1 accepts it)";
      return;
    }
  }
}

std::string trace_of(const ShowBlock& block, const HeadlessOptions& options) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  {
    TraceWriter trace(out);
    run_headless(block, options, &trace);
  }
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

HeadlessOptions key_at_seconds(double seconds) {
  HeadlessOptions options;
  options.key_times.push_back(static_cast<Clock>(seconds * 1000) * (second_cu / 1000));
  options.run_limit = never_cu;
  return options;
}

}  // namespace marquee::testing
