// The help screen as a user sees it, line by line: the first page ends with
// "Press any key for next page" (its first kHelpFirstPage lines), the second
// follows after a key.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zelk::test {

inline constexpr std::size_t kHelpFirstPage = 12;

// Each string is one printed line without its newline, and empty strings are blank lines. The text
// must match the program's help output character for character, spacing and spelling included. Any
// change to the program's help has to be copied here, or the comparison fails on the first line
// that differs.
inline const std::vector<std::string> kHelpScreen = {
    "usage: zelk <pakfile> -l|-e|-a|-r|-n [lumpname:]filespec [switches]",
    "",
    "Command line must contain *one* of the following switches:",
    "           (r) = read; (c) = create; (m) = modify",
    "    -l (r) List contents of PAK file",
    "    -e (r) Extract specified files to directory tree",
    "    -a (c) Add specified files to PAK file (also create and update files)",
    "    -r (m) Remove specified lumps",
    "    -n (m) Rename lump in PAK file (renames to :filename",
    "Notice: -u and old -c have been removed.  They have been integrated into -a",
    "",
    "Press any key for next page",
    "",
    "Modification switches:",
    "    -o     Overrides some of the safety features in zelk.  These include",
    "           not writing to ID1.PAK and requiring existance of ./quake.exe",
    "    -j     (with -l) display just names only (useful to create @file lists)",
    "    -v     verbose mode.  Display names of lumps during processing.",
    "    -d     debug mode.  Displays all sorts of useless debugging info.",
    "    -i     (with -e) Interactive mode.  Prompt to overwrite files",
    "    -f     (with -e) Force overwrites.  Default is to skip existing files",
    " #  -q     Query mode, ask before adding/extracting/removing each file",
    " #  -b     backup PAK file before modification / existing extract targets",
    "",
    "Lump names may be specified as free * and ? wildcards, but filenames",
    "(excludes -e) require DOS style paths and wildcards.  To access a lump name",
    "with a different filename, use the syntax lumpname:filename.  Wildcards not",
    "allowed.  File lists can be referenced as @filename. # denotes comment line",
    "",
    "Remember that this is an early version, and may have 'problems' =) Note also",
    "that zelk is now more-or-less unsupported, as I am working on a rewrite, tobrel",
};

}  // namespace zelk::test
