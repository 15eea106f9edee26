// Whole-range fill and copy. The core also builds against a standard library without the
// std::ranges algorithms (libc++ 13 for WebAssembly); a range is taken once, so accessors that
// return a fresh span each call are safe here.
#pragma once

#include <algorithm>
#include <iterator>

namespace marquee {

template <class Range, class Value>
void fill_all(Range&& range, const Value& value) {
  std::fill(std::begin(range), std::end(range), value);
}

template <class Range, class Out>
Out copy_all(const Range& range, Out out) {
  return std::copy(std::begin(range), std::end(range), out);
}

}  // namespace marquee
