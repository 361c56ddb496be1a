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

// Opens a folder (a path with "/" separators, relative to the current
// directory) for use as the base of *at calls, passing no symbolic link and
// never leaving the current directory: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, a walk one component at a
// time with O_NOFOLLOW elsewhere, or always with walk set. -1 with errno
// ELOOP (a link on the way), EXDEV (a way out) or the open's own error.
int openbeneath(std::string_view dir, bool walk = false);

// Whether a name matches a search pattern: "*" any run, "?" one character.
bool globmatch(std::string_view pattern, std::string_view name);

}  // namespace zelk
