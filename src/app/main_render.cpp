// marquee-render: `marquee render` and `marquee site`, which renders, in an executable of their
// own so that only they load FFmpeg.
#include "app/commands.hpp"

int main(int argc, char** argv) {
  return marquee::run_command_line(argc, argv,
                                   {marquee::add_render_command, marquee::add_site_command});
}
