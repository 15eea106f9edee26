// `marquee info`'s listing of the text as the reader sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "show/show_block.hpp"
#include "support/command.hpp"
#include "support/golden.hpp"

namespace marquee {
namespace {

// The text part of `marquee info` for a block holding `text`.
std::string info_text_listing(std::string_view text, const std::string& name) {
  ShowBlock block = make_reference_block();
  std::ranges::fill(block.text(), 0);
  std::memcpy(block.text().data(), text.data(), text.size());
  const std::string path = ::testing::TempDir() + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  if (!file) return {};
  std::fwrite(block.image().data(), 1, block.image().size(), file);
  std::fclose(file);
  const auto [exit_code, out] = testing::run_command(std::string(MARQUEE_BINARY) + " info " + path);
  EXPECT_EQ(exit_code, 0);
  std::remove(path.c_str());
  const std::size_t listing = out.find("text as the reader sees it");
  return listing == std::string::npos ? out : out.substr(listing);
}

TEST(InfoListing, ShowsTheTextAsTheReaderSeesIt) {
  const std::string listing =
      info_text_listing(
          "Hi [[there[x]Y[Tz 5][Enter][Tf 9]A[Cc 1,,47,0,3,9]Q[Pr 200]AB,C]D"
          "[Tg 9,1,2]X[Tl 123456][M 2][Sw 100][Sb 0][Tw 3][Tc 0][Ts 4][Ti 4,250]"
          "[Tm 1,300,2,300,300,300,300,300][Tv 3][Pc 5,1,2,3][END]never read",
          "marquee-info-listing.img") +
      info_text_listing("AB[Tc 1]", "marquee-info-no-marker.img");
  testing::expect_golden_text("info-text-listing.txt", listing);
}

}  // namespace
}  // namespace marquee
