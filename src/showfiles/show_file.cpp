#include "showfiles/show_file.hpp"

#include <algorithm>
#include <fstream>

#include "kit/input_file.hpp"
#include "showfiles/bundle.hpp"

namespace marquee {

namespace {

bool is_linux_program(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
         bytes[3] == 'F';
}

[[noreturn]] void refuse_program_without_show(const std::string& name) {
  throw ShowFileError(name + ": a Linux program that carries no show (bundles that " +
                      "'marquee bundle' makes carry one)");
}

// The show a bundle carries, which is a show file of another form: a bundle holds a show, and
// one inside another (nested without end, a way to exhaust the stack) is refused.
LoadedShow parse_bundled_show(std::span<const std::uint8_t> show, const std::string& name) {
  if (is_linux_program(show)) {
    throw ShowFileError(name + ": a bundle whose show is itself a bundle; a bundle carries a show");
  }
  LoadedShow loaded = parse_show(show, name);
  loaded.kind = "bundle";
  return loaded;
}

}  // namespace

LoadedShow parse_show(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (is_linux_program(bytes)) {
    const auto bundled = bundled_show(bytes);
    if (!bundled) refuse_program_without_show(name);
    return parse_bundled_show(*bundled, name);
  }
  LoadedShow loaded;
  auto image = loaded.block.image();
  const auto need = [&](std::size_t size) { return std::to_string(size) + " bytes"; };

  if (bytes.empty()) throw ShowFileError(name + ": the file is empty");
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
  try {
    if (path == "-") {
      return parse_show(read_standard_input(max_show_file_bytes, "a show"), standard_input_name);
    }
    const std::string name = path.string();
    // A bundle is a whole program with its show at the end: only the show is read.
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
      std::uint8_t head[4] = {};
      std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), sizeof head);
      if (is_linux_program(head)) {
        const auto show = read_bundled_show(path, max_show_file_bytes);
        if (!show) refuse_program_without_show(name);
        return parse_bundled_show(*show, name);
      }
    }
    return parse_show(read_input_file(path, max_show_file_bytes, "a show"), name);
  } catch (const InputFileError& e) {
    throw ShowFileError(e.what());
  }
}

}  // namespace marquee
