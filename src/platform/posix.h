// The real services, over POSIX.
#pragma once

#include "platform/os.h"

namespace zelk {

// The process-wide instance: installs the signal handlers on first use and
// restores the terminal on every way out.
Os& posix_os();

// Why an open failed, from its errno: a missing file, a missing directory on
// the way (told apart by a look at the parent), no access, or any other.
int openerror(int err, std::string_view path);

// Whether a name matches a search pattern: "*" any run, "?" one character.
bool globmatch(std::string_view pattern, std::string_view name);

}  // namespace zelk
