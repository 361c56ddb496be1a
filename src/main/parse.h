// The command line: archive name, mode, options and filespecs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded.h"
#include "platform/runtime.h"
#include "filespec/speclist.h"

namespace zelk {

enum class Mode : std::uint8_t { none = 0, list = 1, extract = 2, add = 3, remove = 4, rename = 5 };

// Reads every argument in order. Returns the mode, or Mode::none when the
// run ends here (help screen, hint, command-line error): rt.stop then holds
// the exit code.
Mode parse(Runtime& rt, const std::vector<std::string>& args, std::string& archive, SpecList& specs);

// The archive name with ".pak" added when it holds no ".".
std::string addext(std::string_view name);

// The two-page help screen; ends the run with exit code 0.
void usage(Runtime& rt);

}  // namespace zelk
