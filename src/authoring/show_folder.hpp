// The show folder: the editable source of a show (show.toml with a picture, a text, a tune and
// fonts beside it), built into a block and extracted from one. docs/show-folder.md describes
// the format.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/picture_fit.hpp"
#include "kit/cp437.hpp"
#include "show/show_block.hpp"

namespace marquee {

// A folder that does not build; what() names the file, and the line and column where known.
class FolderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SourcePlace {
  std::string file;  // relative to the folder
  int line = 0;      // 0: the file as a whole
  int column = 0;
};

// Where the parts of a built block came from, for messages about them.
struct ShowSources {
  std::filesystem::path folder;
  std::string text_file;                      // empty when the folder has no text file
  std::vector<Cp437Text::Place> text_places;  // one per text byte taken from it
  std::string tune_file;
  std::vector<int> note_lines;  // one per note
  // By block field name, with an index for tables: "band_y", "cycle_first[3]", "font_slots[1]".
  std::map<std::string, SourcePlace, std::less<>> fields;
  // For each font slot filled from a font file: the code page 437 characters the file has no
  // glyph for (drawn with its fallback glyph), and those of them whose glyph is too wide.
  std::array<std::bitset<256>, 5> slot_lacking;
  std::array<std::bitset<256>, 5> slot_too_wide;
  std::array<std::bitset<256>, 5> slot_blank;  // lacking, and drawn blank for want of a fallback
  std::array<std::string, 5> slot_files;
  // Palette entries whose colours the quantiser chose for a true-colour picture.
  std::bitset<256> chosen_colours;
  // What reading a file had to change or guess, for check to tell as a warning of `code` at
  // `field` (whose place is the file): a tune cut short, a font's unknown character set.
  struct FileWarning {
    std::string code;
    std::string field;
    std::string message;
  };
  std::vector<FileWarning> file_warnings;

  // The place of text byte `offset`, if it came from the text file.
  std::optional<SourcePlace> text_place(std::size_t offset) const;
};

struct BuiltShow {
  ShowBlock block;
  ShowSources sources;
  std::vector<std::string> warnings;
  std::vector<std::string> notes;  // what the build made of the files, for its summary
};

inline constexpr const char* show_file_name = "show.toml";

// What the command line gives a build besides the folder.
struct FolderOptions {
  // How a picture of another size than the show's fills the screen, where show.toml does not
  // say (`marquee build --fit`).
  std::optional<PictureFit> fit;
};

// Builds the block: working fields and fixed tables at the values the player requires, the
// rest from the folder. Throws FolderError.
BuiltShow build_show_folder(const std::filesystem::path& folder, const FolderOptions& options = {});

struct ExtractedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct ExtractedShow {
  std::vector<ExtractedFile> files;   // show.toml first
  std::vector<std::string> warnings;  // what a build of the folder will not give back
};

// The folder that builds back into the same block (working fields and fixed tables aside).
ExtractedShow extract_show_folder(const ShowBlock& block);

// Whether a field holds its value in make_reference_block().
bool field_is_at_reference(const ShowBlock& block, const FieldInfo& field);

}  // namespace marquee
