/*
 * Renders a list of shows into one folder on several worker threads. run_render_batch first
 * settles the output names and refuses clashes, then gives the jobs to a Board, whose mutex guards
 * their states. Workers take a job, run it through run_job and report by finish, while the calling
 * thread draws the progress and tells the failures. Once the workers are joined, it reads the jobs
 * without the lock for the table and the outcome. A show that fails does not stop the others;
 * cancelling stops new ones from being taken.
 */
#include "app/render_batch.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "app/commands.hpp"
#include "app/progress.hpp"

namespace marquee {
namespace {

namespace fs = std::filesystem;

// png gives no extension, so its output is named by the stem alone.
const char* extension_of(RenderFormat format) {
  switch (format) {
    case RenderFormat::mp4:
      return ".mp4";
    case RenderFormat::webm:
      return ".webm";
    case RenderFormat::gif:
      return ".gif";
    case RenderFormat::wav:
      return ".wav";
    case RenderFormat::png:
      break;
  }
  return "";
}

// The order matters: Board::line counts states from `done` on as finished, and print_table uses
// the values as indexes into its counts.
enum class JobState { waiting, running, done, skipped, failed };

// `result` means something only in state done, and `error` only in state failed.
struct Job {
  std::string show;
  fs::path output;
  JobState state = JobState::waiting;
  double fraction = 0;  // of the render, while it runs
  RenderResult result;
  std::string error;
};

// The jobs, shared between the workers and the thread that reports.
class Board {
 public:
  // The list keeps its size from here on, so the pointers that take hands out stay valid as long
  // as the board.
  explicit Board(std::vector<Job> jobs) : jobs_(std::move(jobs)) {}

  // The next job to run, or none.
  Job* take() {
    // The state changes under the same lock as the search, so two workers cannot get the same job.
    std::lock_guard lock(mutex_);
    for (Job& job : jobs_) {
      if (job.state == JobState::waiting) {
        job.state = JobState::running;
        return &job;
      }
    }
    return nullptr;
  }
  void progress(Job& job, double fraction) {
    std::lock_guard lock(mutex_);
    job.fraction = fraction;
  }
  // Storing the outcome, queueing the failure and counting happen under one lock, so when wait
  // reports that all have finished, their failures are ready to be taken.
  void finish(Job& job, JobState state, RenderResult result, std::string error) {
    std::lock_guard lock(mutex_);
    job.state = state;
    job.result = result;
    job.error = std::move(error);
    if (state == JobState::failed) failures_to_tell_.push_back(job.show + ": " + job.error);
    ++finished_;
    changed_.notify_all();
  }
  // Waits up to `time` for a job to finish; true when all have.
  bool wait(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    // Waking early does no harm, as the answer comes from the count and the caller loops. If the
    // last job finished before this wait began, it lasts the full time and then returns true.
    changed_.wait_for(lock, time);
    return finished_ == jobs_.size();
  }

  // "marquee render: 12/50 shows, 1 failed, 26%, 0:12 elapsed, 0:34 left", at most `width`.
  std::string line(double elapsed, int width) {
    std::lock_guard lock(mutex_);
    double done = 0;
    int failed = 0;
    for (const Job& job : jobs_) {
      // Of four shows, one finished and one half rendered make 1.5 / 4 = 0.375, shown as 37%.
      // Skipped and failed shows count as finished work.
      if (job.state == JobState::running) done += job.fraction;
      if (job.state >= JobState::done) done += 1;
      if (job.state == JobState::failed) ++failed;
    }
    const double fraction = jobs_.empty() ? 1 : done / static_cast<double>(jobs_.size());
    std::string text = "marquee render: " + std::to_string(finished_) + "/" +
                       std::to_string(jobs_.size()) + " shows";
    if (failed) text += ", " + std::to_string(failed) + " failed";
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ", %d%%, %s elapsed", static_cast<int>(fraction * 100),
                  minutes_and_seconds(elapsed).c_str());
    text += numbers;
    if (fraction > 0.01)
      text += ", " + minutes_and_seconds(elapsed * (1 - fraction) / fraction) + " left";
    // One column spare: a line that fills the last column wraps on some terminals.
    if (static_cast<int>(text.size()) > width - 1) {
      text.resize(static_cast<std::size_t>(std::max(width - 1, 0)));
    }
    return text;
  }
  std::vector<std::string> take_failures() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so that each failure is told once.
    return std::exchange(failures_to_tell_, {});
  }
  // Takes no lock: call it only when the workers have been joined.
  const std::vector<Job>& jobs() const { return jobs_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Job> jobs_;
  std::vector<std::string> failures_to_tell_;
  std::size_t finished_ = 0;
};

// Runs on a worker thread. An exception leaving that thread would end the whole process, so those
// derived from std::exception become the job's outcome, and each way out reports to the board.
void run_job(Job& job, Board& board, const RenderBatch& batch,
             const std::function<bool()>& cancelled) {
  std::error_code error;
  // Asked before the show is loaded, so that a skipped show costs no work.
  if (!batch.render.replace && fs::exists(job.output, error)) {
    board.finish(job, JobState::skipped, {}, {});
    return;
  }
  try {
    ShowBlock block = ShowSource{"render", job.show, batch.overrides}.load();
    // A copy, because the workers share `batch` and the output differs for each job. When no
    // thread count is set, the cores are divided: 8 cores and 3 jobs give 2 threads each, and 2
    // cores and 4 jobs give 1. `batch.jobs` is the divisor and must not be zero.
    RenderOptions options = batch.render;
    options.output = job.output;
    // The renders at a time share the cores.
    if (options.encoder_threads == 0)
      options.encoder_threads = std::max(1, usable_cores() / batch.jobs);
    RenderHooks hooks;
    // A total of 0 gives no ratio, so it counts as nothing done yet.
    hooks.progress = [&](std::uint64_t done, std::uint64_t total) {
      board.progress(job, total ? static_cast<double>(done) / static_cast<double>(total) : 0);
    };
    hooks.cancelled = cancelled;
    const RenderResult result = render_show(block, batch.run, options, hooks);
    board.finish(job, JobState::done, result, {});
  } catch (const RenderCancelled&) {
    // Back to waiting, which the table prints as not rendered. The worker asks cancelled() again
    // before it takes another job.
    board.finish(job, JobState::waiting, {}, {});
  } catch (const std::exception& e) {
    // The message without the show's name, which the table and the line give before it.
    std::string message = e.what();
    // For the show demo.exe, "demo.exe: no such file" is kept as "no such file".
    if (message.starts_with(job.show + ": ")) message.erase(0, job.show.size() + 2);
    board.finish(job, JobState::failed, {}, message);
  }
}

std::string size_of_output(const fs::path& output) {
  std::error_code error;
  // An output that is a folder is given as the sum of the entries directly in it.
  if (fs::is_directory(output, error)) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(output, error)) {
      bytes += entry.file_size(error);
    }
    return size_text(bytes);
  }
  const std::uintmax_t bytes = fs::file_size(output, error);
  return error ? "-" : size_text(bytes);
}

void print_table(const std::vector<Job>& jobs) {
  // Indexed by JobState: 0 waiting, 1 running, 2 done, 3 skipped, 4 failed.
  int counts[5] = {};
  std::size_t width = 4;
  for (const Job& job : jobs) width = std::max(width, job.show.size());
  // The column is at least as wide as its heading, "show", and at most 48. A longer name is
  // printed whole and pushes the rest of its row to the right.
  width = std::min<std::size_t>(width, 48);
  std::fprintf(stderr, "%-*s  %10s  %10s  %s\n", static_cast<int>(width), "show", "length", "size",
               "status");
  for (const Job& job : jobs) {
    std::string length = "-", size = "-", status;
    switch (job.state) {
      case JobState::done: {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f s",
                      static_cast<double>(job.result.duration) / static_cast<double>(second_cu));
        length = text;
        size = size_of_output(job.output);
        status = "written to " + job.output.string();
        break;
      }
      case JobState::skipped:
        size = size_of_output(job.output);
        status = "skipped: " + job.output.string() + " exists (--force replaces it)";
        break;
      case JobState::failed:
        status = "failed: " + job.error;
        break;
      case JobState::waiting:
      case JobState::running:
        status = "not rendered (interrupted)";
        break;
    }
    std::fprintf(stderr, "%-*s  %10s  %10s  %s\n", static_cast<int>(width), job.show.c_str(),
                 length.c_str(), size.c_str(), status.c_str());
    ++counts[static_cast<int>(job.state)];
  }
  std::fprintf(stderr, "marquee render: %d written, %d skipped, %d failed", counts[2], counts[3],
               counts[4]);
  if (counts[0] + counts[1] > 0) std::fprintf(stderr, ", %d not rendered", counts[0] + counts[1]);
  std::fprintf(stderr, "\n");
}

}  // namespace

bool is_render_batch(std::size_t show_count, const std::string& output, const std::string& format) {
  // Several shows make a batch whatever the output is; no show at all does not.
  if (show_count != 1) return show_count > 1;
  std::error_code error;
  const bool folder = output.ends_with('/') || fs::is_directory(output, error);
  // A single show is a batch only when it goes into a folder in a named format other than png:
  // "out/" with gif is one, "out/" without a format is not.
  return folder && !format.empty() && format != "png";
}

fs::path batch_output_for(const fs::path& folder, const std::string& show, RenderFormat format) {
  // A trailing slash leaves a path without a file name, so "shows/demo/" is first cut to
  // "shows/demo". The test for a relative path ends that loop at the root, whose parent is itself.
  fs::path name = fs::path(show);
  while (name.has_relative_path() && !name.has_filename()) name = name.parent_path();
  // A folder keeps its whole name, dots included, while a file loses its extension: demo.exe gives
  // "demo".
  std::string stem = fs::is_directory(name) ? name.filename().string() : name.stem().string();
  if (stem.empty() || stem == "." || stem == "..") stem = "show";
  return folder / (stem + extension_of(format));
}

BatchOutcome run_render_batch(const RenderBatch& batch, const std::function<bool()>& cancelled) {
  std::error_code error;
  if (!fs::is_directory(batch.folder, error)) {
    if (fs::exists(batch.folder, error)) {
      throw OptionError("-o " + batch.folder.string() +
                        ": a batch of renders writes into a folder, and this is a file");
    }
    // Makes one level only, so the parent folder has to exist.
    if (!fs::create_directory(batch.folder, error)) {
      throw std::runtime_error("cannot make the folder " + batch.folder.string() + ": " +
                               error.message());
    }
  }
  std::vector<Job> jobs;
  std::map<fs::path, std::string> writers;
  for (const std::string& show : batch.shows) {
    Job job;
    job.show = show;
    job.output = batch_output_for(batch.folder, show, batch.render.format);
    // shows/a/demo.exe and shows/b/demo.exe would both become demo.mp4. Refusing here, before any
    // worker starts, keeps one from replacing or skipping the other; naming a show twice is
    // refused too.
    if (const auto [at, added] = writers.emplace(job.output, show); !added) {
      throw OptionError(at->second + " and " + show + " would both be written to " +
                        job.output.string() + "; rename one or render them apart");
    }
    jobs.push_back(std::move(job));
  }

  Board board(std::move(jobs));
  const bool shown = isatty(STDERR_FILENO) == 1;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  // No more workers than shows: 8 jobs for 3 shows start 3. `batch.shows` must not be empty, as
  // clamp needs its upper bound to be at least 1.
  const int count = std::clamp<int>(batch.jobs, 1, static_cast<int>(batch.shows.size()));
  for (int i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      // cancelled() is called from the workers and from the reporting thread at once, so it has to
      // allow that.
      while (Job* job = cancelled() ? nullptr : board.take()) {
        run_job(*job, board, batch, cancelled);
      }
    });
  }
  bool drawn = false;
  for (bool all_done = false; !all_done;) {
    all_done = board.wait(std::chrono::milliseconds(250));
    // The progress line is erased before failures are told, or their text would be appended to it.
    if (drawn) std::fprintf(stderr, "\r\x1b[K");
    drawn = false;
    for (const std::string& failure : board.take_failures()) tell("render", failure);
    // Leaves without waiting for all jobs; renders still running get the same function through
    // their hooks, and the join below waits for them.
    if (cancelled()) break;
    if (shown && !all_done) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "%s", board.line(elapsed, terminal_width()).c_str());
      std::fflush(stderr);
      drawn = true;
    }
  }
  // Needed before jobs() is read below, and because destroying a thread that is still joinable
  // ends the process.
  for (std::thread& worker : workers) worker.join();
  if (drawn) std::fprintf(stderr, "\r\x1b[K");

  BatchOutcome outcome;
  outcome.cancelled = cancelled();
  for (const Job& job : board.jobs()) outcome.failed += job.state == JobState::failed;
  print_table(board.jobs());
  return outcome;
}

}  // namespace marquee
