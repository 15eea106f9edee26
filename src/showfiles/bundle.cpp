#include "showfiles/bundle.hpp"

#include <algorithm>
#include <fstream>
#include <string_view>

namespace marquee {
namespace {

constexpr std::string_view bundle_tag = "marquee bundle 1";
static_assert(bundle_tag.size() == 16);

std::uint64_t read_u64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void append_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Trailer {
  std::uint64_t length, offset;
};

// The trailer at the end of `tail`, a file's last bundle_trailer_bytes, if it is one.
std::optional<Trailer> parse_trailer(std::span<const std::uint8_t> tail, std::uint64_t file_size) {
  if (tail.size() != bundle_trailer_bytes) return std::nullopt;
  if (!std::equal(bundle_tag.begin(), bundle_tag.end(), tail.begin() + 16)) return std::nullopt;
  const Trailer trailer{read_u64(tail.data()), read_u64(tail.data() + 8)};
  // The show ends where the trailer begins.
  if (trailer.offset > file_size - bundle_trailer_bytes ||
      trailer.length != file_size - bundle_trailer_bytes - trailer.offset) {
    return std::nullopt;
  }
  return trailer;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> bundled_show(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < bundle_trailer_bytes) return std::nullopt;
  const auto trailer = parse_trailer(bytes.last(bundle_trailer_bytes), bytes.size());
  if (!trailer) return std::nullopt;
  // Both fit the bytes (parse_trailer checked them against their size), so they fit size_t.
  return bytes.subspan(static_cast<std::size_t>(trailer->offset),
                       static_cast<std::size_t>(trailer->length));
}

std::span<const std::uint8_t> without_bundled_show(std::span<const std::uint8_t> bytes) {
  const auto show = bundled_show(bytes);
  return show ? bytes.first(static_cast<std::size_t>(show->data() - bytes.data())) : bytes;
}

std::vector<std::uint8_t> bundle_executable(std::span<const std::uint8_t> executable,
                                            std::span<const std::uint8_t> show) {
  const std::span<const std::uint8_t> base = without_bundled_show(executable);
  std::vector<std::uint8_t> out(base.begin(), base.end());
  out.insert(out.end(), show.begin(), show.end());
  append_u64(out, show.size());
  append_u64(out, base.size());
  out.insert(out.end(), bundle_tag.begin(), bundle_tag.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> running_program_show() {
#if !defined(__linux__)
  // Bundles are Linux programs; the web module has no file system to read itself from.
  return std::nullopt;
#else
  std::ifstream in("/proc/self/exe", std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(bundle_trailer_bytes)) return std::nullopt;
  std::uint8_t tail[bundle_trailer_bytes];
  in.seekg(size - static_cast<std::streamoff>(bundle_trailer_bytes));
  if (!in.read(reinterpret_cast<char*>(tail), sizeof tail)) return std::nullopt;
  const auto trailer = parse_trailer(tail, static_cast<std::uint64_t>(size));
  if (!trailer) return std::nullopt;
  std::vector<std::uint8_t> show(static_cast<std::size_t>(trailer->length));
  in.seekg(static_cast<std::streamoff>(trailer->offset));
  if (!in.read(reinterpret_cast<char*>(show.data()), static_cast<std::streamsize>(show.size()))) {
    return std::nullopt;
  }
  return show;
#endif
}

}  // namespace marquee
