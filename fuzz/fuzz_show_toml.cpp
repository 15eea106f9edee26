// show.toml: the input is the file, in a folder that also holds the demo show's picture, text,
// tune and font, and a tune in each other text format, which it may name (the seeds do). A
// folder that builds gives a whole block.
#include "authoring/show_folder.hpp"
#include "fuzz_reader.hpp"
#include "show/show_block.hpp"

namespace {

using namespace marquee;

void fill(const fuzz::ScratchFolder& folder) {
  for (const char* name : {"picture.png", "text.txt", "tune.mml", "bold.psf"}) {
    std::filesystem::copy_file(std::filesystem::path(MARQUEE_DEMO_DIR) / name,
                               folder.path() / name);
  }
  const auto text = [&](const std::string& name, std::string_view content) {
    folder.write(name,
                 std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  };
  text("tune.toml",
       "notes = [{ octave = 4, note = \"E\", ticks = 5 }, { note = \"rest\", ticks = 2 }]\n");
  text("tune.rtttl", "tune:d=4,o=5,b=125:8c,8d,e,p\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  [[maybe_unused]] static const bool filled = (fill(folder), true);
  folder.write(show_file_name, std::span(data, size));
  fuzz::read_or_refuse<FolderError>(folder.path().string(), [&] {
    const BuiltShow built = build_show_folder(folder.path());
    if (built.block.image().size() != ShowBlock::image_size) fuzz::finding("a partial block");
  });
  return 0;
}
