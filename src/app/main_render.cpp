// marquee-render: `marquee render`, in an executable of its own so that only it loads FFmpeg.
#include "app/commands.hpp"

int main(int argc, char** argv) {
  return marquee::run_command_line(argc, argv, {marquee::add_render_command});
}
