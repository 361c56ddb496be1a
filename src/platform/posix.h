// The real services, over POSIX.
#pragma once

#include "platform/os.h"

namespace zelk {

// The process-wide instance: installs the signal handlers on first use and
// restores the terminal on every way out.
Os& posix_os();

// The errno of a failed open, as the DOS number that open reports.
int dos_error(int err, std::string_view path);

// Whether a name matches a search pattern: "*" any run, "?" one character.
bool globmatch(std::string_view pattern, std::string_view name);

}  // namespace zelk
