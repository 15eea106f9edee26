/*
 * Takes an output from the check of its target to its final place. The StagedOutput constructor
 * picks one of three routes and records it in staged_ and copied_out_: in place, a temporary file,
 * or a ".partial" sibling. A writer then fills path(), for instance through OutputStream or
 * write_whole_file, and commit() copies, merges or renames the result. Without a successful
 * commit() the destructor removes what was staged, and a process-wide table lets a signal handler
 * do so for staged files. Failures travel in errno, so it is saved before any cleanup call that
 * could change it.
 */
#include "formats/output_path.hpp"

#include "kit/headless_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace marquee {
namespace {

namespace fs = std::filesystem;

std::string reason(int error_number) {
  return std::strerror(error_number);
}

// The name is matched by its ends only, so "frame-x.png" counts too; a folder called "frame-1.png"
// does not.
bool is_frame_file(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return entry.is_regular_file() && name.starts_with("frame-") && name.ends_with(".png");
}

// Writes all of `bytes` to `fd`; false with errno set on a failure.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, yet callers build their message from it.
      if (n == 0) errno = EIO;
      return false;
    }
    // A write may take only part: of 65536 bytes with 4096 taken, the next round offers the
    // remaining 61440.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The file at `from` onto `fd`, every write checked.
bool copy_file_to(const fs::path& from, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<std::uint8_t> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // Zero is the end of the file and leaves `ok` true; a read error has just cleared it.
    if (n <= 0) break;
    if (!write_all(fd, buffer.data(), static_cast<std::size_t>(n))) {
      ok = false;
      break;
    }
  }
  const int saved = errno;
  ::close(in);
  errno = saved;
  return ok;
}

// Ctrl+C or kill during a run must not leave a staged file behind. The handler can only reach
// what is written down where it can see it: the staging files of this process, at most a few.
constexpr std::size_t most_staged = 8;
std::array<std::atomic<const char*>, most_staged> staged_files{};

extern "C" void remove_staged_files_and_die(int signal_number) {
  for (auto& slot : staged_files) {
    if (const char* path = slot.load()) ::unlink(path);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// Stores the pointer, not the text: the string must stay alive and unchanged until
// forget_staged_file gets the same pointer.
void watch_staged_file(const char* path) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // Only a default action is replaced, so a signal ignored by the parent (as under nohup) stays
    // ignored, and a second staged file finds the handler already set.
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(signal_number, remove_staged_files_and_die);
    }
  }
  for (auto& slot : staged_files) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, path)) return;
  }
}

void forget_staged_file(const char* path) {
  for (auto& slot : staged_files) {
    // A failed exchange overwrites `expected` with what the slot held, so it is set afresh for
    // each slot.
    const char* expected = path;
    slot.compare_exchange_strong(expected, nullptr);
  }
}

// Appends to the last name, where operator/ would go inside it: "out.wav" gives "out.wav.partial".
// Staying in the same folder lets commit() rename instead of copy.
fs::path with_suffix(const fs::path& target, const char* suffix) {
  fs::path path = target;
  path += suffix;
  return path;
}

}  // namespace

bool names_standard_output(const fs::path& target) {
  return target == "-" || target == "/dev/stdout";
}

// Follows symbolic links, so a link to a device counts. A target that does not exist or cannot be
// examined gives false and is handled as an ordinary path.
bool is_special_file(const fs::path& target) {
  std::error_code error;
  const fs::file_status status = fs::status(target, error);
  return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

std::string output_name(const fs::path& target) {
  return target == "-" ? std::string("standard output") : target.string();
}

StagedOutput::StagedOutput(fs::path target, OutputRules rules)
    : target_(std::move(target)), rules_(rules) {
  // With the slash kept, the suffix would give "frames/.partial", inside the target. The
  // has_relative_path() test ends the loop at "/", whose parent is itself.
  const bool folder = rules_.kind != OutputKind::file;
  // "frames/" names the folder "frames".
  while (folder && target_.has_relative_path() && !target_.has_filename()) {
    target_ = target_.parent_path();
  }
  const bool to_stdout = names_standard_output(target_);
  if (folder && to_stdout) {
    throw OptionError("cannot write " + name() + ": the output is a folder; name one");
  }
  std::error_code error;
  if (!folder && (to_stdout || is_special_file(target_))) {
    if (!to_stdout && ::access(target_.c_str(), W_OK) != 0) fail(reason(errno));
    if (!rules_.seeks) {
      // staged_ stays false, which makes streams() true and turns commit() and the cleanup into
      // no-ops.
      path_ = to_stdout ? fs::path("-") : target_;
      return;
    }
    // Finished in a temporary file, then copied out whole.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "marquee-XXXXXX").string();
    // Fills in the XXXXXX within `pattern` and creates the file, which reserves the name; the
    // writer opens it again by that name.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) fail("no temporary file: " + reason(errno));
    ::close(fd);
    path_ = pattern;
    staged_ = copied_out_ = true;
    watch_staged_file(path_.c_str());
    return;
  }

  const fs::file_status status = fs::status(target_, error);
  if (fs::exists(status)) {
    if (!folder) {
      if (fs::is_directory(status)) fail(reason(EISDIR));
      if (!rules_.force) throw OutputError(name() + " exists already (--force replaces it)");
    } else {
      if (!fs::is_directory(status)) fail(reason(ENOTDIR));
      bool empty = true, only_frames = true;
      for (const fs::directory_entry& entry : fs::directory_iterator(target_, error)) {
        empty = false;
        if (!is_frame_file(entry)) only_frames = false;
      }
      if (error) fail(error.message());
      if (!empty && !rules_.force) {
        throw OutputError(
            name() + " has files already (--force " +
            (rules_.kind == OutputKind::show_folder ? "writes into it)" : "replaces them)"));
      }
      // Committing a frame folder deletes the old folder whole, so one holding frame-000001.png
      // and notes.txt is refused even when forced. A show folder is merged and needs no such test.
      if (!empty && rules_.kind == OutputKind::frame_folder && !only_frames) {
        throw OutputError(name() + " holds files other than frames; not replacing it");
      }
    }
  }

  path_ = with_suffix(target_, ".partial");
  fs::remove_all(path_, error);  // left by a run that was killed
  if (folder) {
    // A missing parent folder shows up here, or at the open below for a file, before the writer
    // has done any work.
    if (::mkdir(path_.c_str(), 0777) != 0) fail(reason(errno));
  } else {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(reason(errno));
    ::close(fd);
    // Only files are registered, since the handler's unlink cannot remove a folder. A folder left
    // that way is cleared by the next run with the same target.
    watch_staged_file(path_.c_str());
  }
  staged_ = true;
}

StagedOutput::~StagedOutput() {
  forget_staged_file(path_.c_str());
  if (staged_) {
    // Errors are swallowed because a destructor that runs while an exception unwinds must not
    // throw.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

void StagedOutput::fail(const std::string& why) const {
  throw OutputError("cannot write " + name() + ": " + why);
}

// staged_ is cleared only after every step that can throw, so a failed commit still has its
// staging file or folder removed by the destructor.
void StagedOutput::commit() {
  if (!staged_) return;  // written in place
  std::error_code error;
  if (copied_out_) {
    const bool to_stdout = names_standard_output(target_);
    const int fd = to_stdout ? STDOUT_FILENO : ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(reason(errno));
    const bool copied = copy_file_to(path_, fd);
    const int saved = errno;
    // A close can report a write that failed late, but an earlier copy error is the better reason
    // and wins.
    if (!to_stdout && ::close(fd) != 0 && copied) fail(reason(errno));
    if (!copied) fail(reason(saved));
  } else if (rules_.kind == OutputKind::show_folder && fs::is_directory(target_, error)) {
    // Each file into the existing folder, replacing its namesake; other files stay.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path_, error)) {
      if (entry.is_directory()) continue;
      // "show.partial/a/b" is taken relative to "show.partial" and lands at "show/a/b"; parent
      // folders are made as files need them.
      const fs::path into = target_ / fs::relative(entry.path(), path_);
      fs::create_directories(into.parent_path(), error);
      if (::rename(entry.path().c_str(), into.c_str()) != 0) fail(reason(errno));
    }
    if (error) fail(error.message());
    fs::remove_all(path_, error);
  } else if (rules_.kind == OutputKind::frame_folder && fs::exists(target_, error)) {
    // The old frames go only once the new ones are all there.
    const fs::path old = with_suffix(target_, ".replaced");
    fs::remove_all(old, error);
    // A rename cannot replace a folder with files in it, so the old one steps aside first and is
    // put back if the second rename fails.
    if (::rename(target_.c_str(), old.c_str()) != 0) fail(reason(errno));
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      const int saved = errno;
      ::rename(old.c_str(), target_.c_str());
      fail(reason(saved));
    }
    fs::remove_all(old, error);
  } else {
    // The constructor's check may be long past, and rename would replace a newly made file without
    // a word.
    if (!rules_.force && rules_.kind == OutputKind::file && fs::exists(target_, error)) {
      throw OutputError(name() + " exists already (--force replaces it)");  // made meanwhile
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail(reason(errno));
  }
  staged_ = false;
  forget_staged_file(path_.c_str());
  // The copy left the temporary file where it was, unlike a rename.
  if (copied_out_) fs::remove(path_, error);
}

OutputStream::OutputStream(const fs::path& path, std::string name) : name_(std::move(name)) {
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    owns_fd_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw OutputError("cannot write " + name_ + ": " + reason(errno));
  }
  // stdio calls write_to when it empties its buffer and close_fd on fclose, both with `this`, so
  // the object must stay at one address. Without a seek function the stream cannot go back.
  const cookie_io_functions_t functions{nullptr, &OutputStream::write_to, nullptr,
                                        &OutputStream::close_fd};
  file_ = ::fopencookie(this, "w", functions);
  if (!file_) {
    if (owns_fd_) ::close(fd_);
    throw OutputError("cannot write " + name_ + ": " + reason(errno));
  }
}

OutputStream::~OutputStream() {
  if (file_) std::fclose(file_);
}

ssize_t OutputStream::write_to(void* self, const char* bytes, std::size_t size) {
  auto* stream = static_cast<OutputStream*>(self);
  if (stream->error_ != 0) return -1;  // what follows a lost write is worthless
  if (!write_all(stream->fd_, reinterpret_cast<const std::uint8_t*>(bytes), size)) {
    // Kept here because stdio may change errno before the caller looks.
    stream->error_ = errno;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

int OutputStream::close_fd(void* self) {
  auto* stream = static_cast<OutputStream*>(self);
  if (!stream->owns_fd_) return 0;
  // Standard output was left open above, as it belongs to the process; for an owned descriptor, an
  // earlier write error takes precedence over the close's.
  if (::close(stream->fd_) != 0 && stream->error_ == 0) stream->error_ = errno;
  return stream->error_ == 0 ? 0 : -1;
}

void OutputStream::close() {
  std::FILE* file = file_;
  // Cleared first so that the destructor does not close the stream again if this throws. Call
  // close() once: a second call would hand stdio a null stream.
  file_ = nullptr;
  const bool flushed = std::fflush(file) == 0;
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  // Read after fclose, because close_fd may have just set error_. EIO stands in when stdio failed
  // without a recorded reason.
  if (error_ != 0 || !flushed || failed) {
    throw OutputError("cannot write " + name_ + ": " + reason(error_ != 0 ? error_ : EIO));
  }
}

void write_whole_file(const fs::path& path, std::span<const std::uint8_t> bytes,
                      const std::string& name) {
  const bool to_stdout = path == "-";
  const int fd = to_stdout ? STDOUT_FILENO
                           : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OutputError("cannot write " + name + ": " + reason(errno));
  bool ok = write_all(fd, bytes.data(), bytes.size());
  // A show's files are small and precious: on the disk before they replace the old ones.
  if (ok && !to_stdout && !is_special_file(path)) ok = ::fsync(fd) == 0;
  // Holds the write or fsync error past the close; when both succeeded it is used only if the
  // close fails and sets it anew.
  int saved = errno;
  if (!to_stdout && ::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) throw OutputError("cannot write " + name + ": " + reason(saved));
}

void write_output_file(const fs::path& target, std::span<const std::uint8_t> bytes, bool force) {
  // `seeks` is false as the bytes go out once from start to end, so a device or pipe is written
  // directly. If the write throws, the destructor of `output` clears the staging file.
  StagedOutput output(target, {OutputKind::file, force, false});
  write_whole_file(output.path(), bytes, output.name());
  output.commit();
}

}  // namespace marquee
