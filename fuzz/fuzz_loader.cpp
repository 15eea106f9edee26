// The show file loader on arbitrary file contents: it either recognises one of the three forms
// or reports the fault, and never reads past what it was given.
#include <cstdio>
#include <cstdlib>

#include "showfiles/show_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const marquee::LoadedShow loaded = marquee::parse_show(std::span(data, size), "fuzz input");
    if (loaded.kind.empty()) {
      std::fprintf(stderr, "fuzz_loader: a show was loaded without its kind\n");
      std::abort();
    }
  } catch (const marquee::ShowFileError& error) {
    if (*error.what() == '\0') {
      std::fprintf(stderr, "fuzz_loader: an error without a message\n");
      std::abort();
    }
  }
  return 0;
}
