#include "showfiles/show_file.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "showfiles/bundle.hpp"

namespace marquee {

LoadedShow parse_show(std::span<const std::uint8_t> bytes, const std::string& name) {
  LoadedShow loaded;
  auto image = loaded.block.image();
  const auto need = [&](std::size_t size) { return std::to_string(size) + " bytes"; };

  if (bytes.empty()) throw ShowFileError(name + ": the file is empty");
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    const auto bundled = bundled_show(bytes);
    if (!bundled) {
      throw ShowFileError(name + ": a Linux program that carries no show (bundles that " +
                          "'marquee bundle' makes carry one)");
    }
    LoadedShow inner = parse_show(*bundled, name);
    inner.kind = "bundle";
    return inner;
  }
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    const std::size_t wanted = exe_block_origin + ShowBlock::image_size;
    if (bytes.size() < wanted) {
      throw ShowFileError(name + ": the executable is too short to hold a show block: " +
                          std::to_string(wanted - bytes.size()) + " bytes missing (it has " +
                          need(bytes.size()) + ", a show needs " + need(wanted) + ")");
    }
    if (bytes.size() > wanted) {
      loaded.warnings.push_back(name + ": the executable has " +
                                std::to_string(bytes.size() - wanted) +
                                " bytes after the show block; they are ignored");
    }
    std::copy_n(bytes.begin() + exe_block_origin, ShowBlock::image_size, image.begin());
    loaded.kind = "executable";
    return loaded;
  }
  if (bytes.size() == ShowBlock::image_size) {
    std::copy(bytes.begin(), bytes.end(), image.begin());
    loaded.kind = "block image";
    return loaded;
  }
  if (bytes.size() == ShowBlock::block_size) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + ShowBlock::first_field);
    loaded.kind = "block";
    return loaded;
  }
  throw ShowFileError(name + ": not a show: " + need(bytes.size()) +
                      "; a show is a DOS executable (starting with \"MZ\"), a block image of " +
                      need(ShowBlock::image_size) + " or a block of " +
                      need(ShowBlock::block_size));
}

LoadedShow load_show_file(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw ShowFileError(name + ": no such file");
  if (std::filesystem::is_directory(path, error)) throw ShowFileError(name + ": is a directory");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ShowFileError(name + ": cannot be read");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw ShowFileError(name + ": read error");
  return parse_show(bytes, name);
}

}  // namespace marquee
