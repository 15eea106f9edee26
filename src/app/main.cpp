// marquee: plays DOS-era VGA advertisement shows on an emulated PC.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "app/commands.hpp"

int main(int argc, char** argv) {
  using namespace marquee;
  CLI::App app{"marquee: plays DOS-era VGA advertisement shows on an emulated PC"};
  app.require_subcommand(1);
  add_trace_command(app);
  add_frames_command(app);
  add_wav_command(app);
  add_render_command(app);
  add_info_command(app);
  add_play_command(app);
  add_build_command(app);
  add_extract_command(app);
  add_check_command(app);
  add_tune_command(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "marquee: %s\n", e.what());
    return 1;
  }
  return 0;
}
