// `marquee render SHOW... -o DIR/`: one output per show in a folder, named after the show, N
// renders at a time, with one progress line for the batch and a table at the end. A show that
// fails is told and the rest go on; outputs that exist already are skipped unless forced, so a
// batch that was interrupted resumes where it stopped.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/headless_run.hpp"
#include "video/render.hpp"

namespace marquee {

struct RenderBatch {
  std::vector<std::string> shows;
  std::vector<std::string> overrides;  // --set, for every show
  HeadlessOptions run;
  RenderOptions render;  // format, scale, native, captions, replace; output unused
  std::filesystem::path folder;
  int jobs = 1;
};

// Whether `render` with these named shows, output and format is a batch: several shows, or one
// with a folder as output and a format of one file per show (the built-in show alone is never a
// batch: a folder for its video is refused as any folder where a file is wanted).
bool is_render_batch(std::size_t show_count, const std::string& output, const std::string& format);

// Where the batch writes the output of `show`: the folder, the show's name without its
// extension, the format's extension (none for PNG frames, a folder each).
std::filesystem::path batch_output_for(const std::filesystem::path& folder, const std::string& show,
                                       RenderFormat format);

struct BatchOutcome {
  int failed = 0;
  bool cancelled = false;
};

// Runs the batch; `cancelled` is asked between frames of every render. Throws OptionError
// before any render when two shows would write the same output or the folder cannot be used.
BatchOutcome run_render_batch(const RenderBatch& batch, const std::function<bool()>& cancelled);

}  // namespace marquee
