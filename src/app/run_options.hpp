// What the command line reads for a run besides its files: times in seconds and --set.
#pragma once

#include <string_view>

#include "kit/headless_run.hpp"
#include "machine/clock.hpp"
#include "show/show_block.hpp"

namespace marquee {

// "12.5" seconds as clock units, exactly, rounded down. Throws OptionError.
Clock parse_seconds(std::string_view text, std::string_view option);

// "field=value" (decimal or 0x-hex) into a byte or word field. Throws OptionError.
void apply_field_override(ShowBlock& block, std::string_view assignment);

}  // namespace marquee
