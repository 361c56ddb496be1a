// Extract: each selected lump of an archive into a file of its own, with the
// directories on the way made as needed.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "pak/format.h"
#include "platform/bounded.h"
#include "platform/file.h"
#include "platform/runtime.h"
#include "filespec/speclist.h"

namespace zelk {

// What one extraction run carries from lump to lump.
struct Extraction {
  // Directories this run has made: another attempt could only fail, so it
  // is not made.
  std::set<std::string, std::less<>> made;
  // Lump names, in lump-name form, that a lumpname:filename filespec sends
  // elsewhere.
  std::set<std::string, std::less<>> chosen;
  // The archive being read: no lump is ever written over it.
  FileId archive;
  // Where the archive ends, or -1: each copy then asks for itself.
  std::int64_t pakend = -1;

  // A lump whose copy into its new file was handed over, until it is ended.
  struct Handed {
    const DirNode* node = nullptr;
    Output out;
    Copier::Job job;
  };
  // Those not yet ended, in the order of the lumps; then where they run
  // (none: every copy is made in turn).
  std::deque<Handed> handed;
  std::unique_ptr<Copier> copier;
};

// Whether anything of that name is on disk: a file of any kind, a directory
// or a dangling link. "*" and "?" in the last component are wildcards.
bool fileexists(Runtime& rt, std::string_view path);

// Whether a stored name, with "\" read as "/", is absolute or holds a ".."
// component: its file would land outside the current directory.
bool unsafe(std::string_view name);

// Makes each directory that the path names before its last "\". Failures
// are passed over in silence. With Reach::beneath no directory is made
// through a symbolic link.
void mkdir(Runtime& rt, std::string_view path, Extraction& run, Reach reach);

// The name an existing file is moved to: its whole name and ".bak"
// ("player.mdl.bak"), so that files of one name and different extensions
// keep backups of their own.
std::string backupname(std::string_view path);

// Moves an existing file to its backup name. False, with one line, when that
// could not be done: the file is then left as it is and not extracted over.
bool backup(Runtime& rt, std::string_view path);

// Writes one lump to its file. May end the run (the answer "q", Ctrl-C, a
// failed close): the caller checks rt.stopped(). A lump going to a new file
// may still be copying when it returns: settle() ends it.
void extract(Runtime& rt, File& pak, const DirNode& node, Extraction& run);

// Ends every copy handed over, in the order of the lumps, with whatever
// each has to say.
void settle(Runtime& rt, File& pak, Extraction& run);

}  // namespace zelk
