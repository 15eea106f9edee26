// A show folder's text file: UTF-8 into code page 437 bytes, one place per byte.
#include <stdexcept>

#include "kit/cp437.hpp"
#include "fuzz_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marquee;
  fuzz::read_or_refuse<std::runtime_error>("fuzz.txt", [&] {
    const Cp437Text text = decode_utf8_text(fuzz::as_text(std::span(data, size)), "fuzz.txt");
    if (text.places.size() != text.bytes.size() || text.bytes.size() > size) {
      fuzz::finding("a text whose places do not match its bytes");
    }
  });
  return 0;
}
