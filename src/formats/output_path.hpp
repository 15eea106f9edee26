// Every output of marquee follows one set of rules:
// - the target is checked before any work starts: a folder where a file is wanted, a missing
//   parent folder or a place that cannot be written is refused at once, with the system's reason;
// - an existing file, or a folder's files, is replaced only when forced;
// - the output is written under a staging name beside the target (NAME.partial) and put in place
//   only when complete, so a failure leaves nothing behind and the old file stays until then;
// - "-" is standard output; a device or pipe named as the target is written in place. Writers
//   that go back into their file (WAV's lengths, MP4's index, GIF's delays) write those through a
//   temporary file that is copied out when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

namespace marquee {

// An output that cannot be written: the message names the file and the reason.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class OutputKind : std::uint8_t {
  file,
  frame_folder,  // frame-NNNNNN.png files; forced, it replaces a folder that holds only frames
  show_folder,   // files written into the folder; forced, it replaces those files, keeps others
};

struct OutputRules {
  OutputKind kind = OutputKind::file;
  bool force = false;
  bool seeks = false;  // the writer goes back into its file: streams get a temporary file
};

// "-" and /dev/stdout: standard output.
bool names_standard_output(const std::filesystem::path& target);

// A device, pipe or socket (written in place: renaming over it would replace it).
bool is_special_file(const std::filesystem::path& target);

// How the user named the output in messages: "standard output" for "-".
std::string output_name(const std::filesystem::path& target);

class StagedOutput {
 public:
  // Checks the target and creates the staging file or folder; throws OutputError.
  StagedOutput(std::filesystem::path target, OutputRules rules);
  StagedOutput(const StagedOutput&) = delete;
  StagedOutput& operator=(const StagedOutput&) = delete;
  ~StagedOutput();  // removes what was staged unless it was committed

  // Where the writer writes: the staging file or folder, a temporary file, the device itself,
  // or "-" for standard output.
  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  std::string name() const { return output_name(target_); }
  // path() is standard output or a device written as it comes, not a file to go back into.
  bool streams() const { return !staged_; }

  // Puts the complete output in place; throws OutputError.
  void commit();

 private:
  void fail(const std::string& why) const;
  std::filesystem::path target_, path_;
  OutputRules rules_;
  bool staged_ = false;      // path_ is ours, to be removed unless committed
  bool copied_out_ = false;  // path_ is a temporary file copied to the target at commit
};

// A stdio stream over an output that keeps the reason of the first failed write, so that a
// writer that uses stdio (the trace, PNG files) can say why a full disk stopped it.
class OutputStream {
 public:
  // `path` as StagedOutput::path() gives it ("-" is standard output); `name` for messages.
  OutputStream(const std::filesystem::path& path, std::string name);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  std::FILE* get() const { return file_; }
  // The descriptor written to (the stream, of our own making, has none).
  int descriptor() const { return fd_; }
  // Flushes and closes, checking every write; throws OutputError "cannot write NAME: reason".
  void close();

 private:
  static ssize_t write_to(void* self, const char* bytes, std::size_t size);
  static int close_fd(void* self);
  int fd_ = -1;
  bool owns_fd_ = true;
  int error_ = 0;
  std::FILE* file_ = nullptr;
  std::string name_;
};

// Writes `bytes` to `path` ("-": standard output) and makes sure they are on the disk; errors
// name `name`. For a file inside a staged folder.
void write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                      const std::string& name);

// Writes `bytes` as the whole output, staged and committed as above.
void write_output_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                       bool force);

}  // namespace marquee
