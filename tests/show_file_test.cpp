#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "showfiles/show_file.hpp"

namespace marquee {
namespace {

std::vector<std::uint8_t> executable(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  if (size > exe_block_origin + 0x61A3) bytes[exe_block_origin + 0x61A3] = 7;  // entrance effect
  return bytes;
}

TEST(ShowFile, RecognisesTheThreeForms) {
  const std::size_t exe_size = exe_block_origin + ShowBlock::image_size;
  const LoadedShow exe = parse_show(executable(exe_size), "ad.exe");
  EXPECT_EQ(exe.kind, "executable");
  EXPECT_EQ(exe.block.entrance_effect(), 7);
  EXPECT_TRUE(exe.warnings.empty());

  std::vector<std::uint8_t> image(ShowBlock::image_size, 0);
  image[0x61A3] = 5;
  image[ShowBlock::image_size - 1] = 99;
  const LoadedShow from_image = parse_show(image, "ad.img");
  EXPECT_EQ(from_image.kind, "block image");
  EXPECT_EQ(from_image.block.entrance_effect(), 5);
  EXPECT_EQ(from_image.block.picture_pixels()[63999], 99);

  // A block without the 10 leading bytes starts at the first field.
  std::vector<std::uint8_t> block(ShowBlock::block_size, 0);
  block[0x61A3 - ShowBlock::first_field] = 3;
  block.back() = 42;
  const LoadedShow from_block = parse_show(block, "ad.blk");
  EXPECT_EQ(from_block.kind, "block");
  EXPECT_EQ(from_block.block.entrance_effect(), 3);
  EXPECT_EQ(from_block.block.picture_pixels()[63999], 42);
}

TEST(ShowFile, LongerExecutableWarnsAndUsesTheBlockAtItsOrigin) {
  const LoadedShow exe =
      parse_show(executable(exe_block_origin + ShowBlock::image_size + 100), "big.exe");
  EXPECT_EQ(exe.block.entrance_effect(), 7);
  ASSERT_EQ(exe.warnings.size(), 1u);
  EXPECT_NE(exe.warnings[0].find("big.exe"), std::string::npos);
  EXPECT_NE(exe.warnings[0].find("100 bytes"), std::string::npos);
}

TEST(ShowFile, BadFilesNameTheFileAndTheFault) {
  struct {
    std::vector<std::uint8_t> bytes;
    std::string expected;
  } const cases[] = {
      {{}, "x.bin: the file is empty"},
      {executable(exe_block_origin + ShowBlock::image_size - 10), "10 bytes missing"},
      {executable(2), "133128 bytes missing"},
      {std::vector<std::uint8_t>(1000, 1), "x.bin: not a show: 1000 bytes"},
      {std::vector<std::uint8_t>(ShowBlock::image_size - 1, 0),
       "128474 bytes or a block of 128464"},
  };
  for (const auto& c : cases) {
    try {
      parse_show(c.bytes, "x.bin");
      ADD_FAILURE() << "accepted " << c.bytes.size() << " bytes";
    } catch (const ShowFileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

TEST(ShowFile, MissingFileAndFolder) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("marquee-show-file-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_THROW(
      {
        try {
          load_show_file(dir / "absent.exe");
        } catch (const ShowFileError& e) {
          EXPECT_NE(std::string(e.what()).find("absent.exe: no such file"), std::string::npos);
          throw;
        }
      },
      ShowFileError);
  EXPECT_THROW(load_show_file(dir), ShowFileError);
  const auto file = dir / "show.img";
  std::ofstream(file, std::ios::binary)
      .write(std::string(ShowBlock::image_size, '\0').data(), ShowBlock::image_size);
  EXPECT_EQ(load_show_file(file).kind, "block image");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace marquee
