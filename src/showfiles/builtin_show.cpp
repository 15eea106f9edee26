#include "showfiles/builtin_show.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "showfiles/bundle.hpp"
#include "showfiles/show_file.hpp"

namespace marquee::embedded {
extern const std::uint8_t demo_show[];
extern const std::size_t demo_show_size;
}  // namespace marquee::embedded

namespace marquee {

ShowBlock make_builtin_show() {
  if (const auto bundled = running_program_show()) {
    return parse_show(*bundled, "the bundled show").block;
  }
  return parse_show(std::span(embedded::demo_show, embedded::demo_show_size), "the demo show")
      .block;
}

}  // namespace marquee
