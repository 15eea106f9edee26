// marquee: plays DOS-era VGA advertisement shows on an emulated PC.
#include <cstdio>
#include <string_view>

#include "app/commands.hpp"

namespace {

// Listed in `marquee --help`; the real subcommand parses its own options.
void add_command_stub(CLI::App& app, const char* name, const char* summary) {
  app.add_subcommand(name, summary)->allow_extras();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace marquee;
  if (argc > 1 && std::string_view(argv[1]) == "play") run_beside("marquee-play", argv);
  if (argc > 1 && std::string_view(argv[1]) == "render") run_beside("marquee-render", argv);
  if (argc > 1 && std::string_view(argv[1]) == "site") run_beside("marquee-render", argv);
  return run_command_line(
      argc, argv,
      {[](CLI::App& app) { add_command_stub(app, "play", play_command_summary); },
       [](CLI::App& app) { add_command_stub(app, "render", render_command_summary); },
       [](CLI::App& app) { add_command_stub(app, "site", site_command_summary); },
       add_trace_command, add_frames_command, add_wav_command, add_info_command, add_build_command,
       add_extract_command, add_check_command, add_tune_command, add_thumbnail_command,
       add_captions_command, add_bundle_command});
}
