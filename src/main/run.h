// One run of the program: banner, command line, one operation, exit code.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"

namespace zelk {

inline constexpr const char* kBanner = "# Zelk v0.4.1; 96/09/30. by the zelk developers; ";

// Runs the program with these arguments (argv without the program name) and
// returns its exit code. All output goes through os.
int run(const std::vector<std::string>& args, Os& os);

}  // namespace zelk
