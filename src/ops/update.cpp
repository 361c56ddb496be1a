/*
 * Replaces one lump's data with a disk file. It opens the source, checks that the archive would
 * still fit its 2147483647-byte limit, then leaves the moving and writing to replacelump and turns
 * its outcome into at most one message.
 */
#include "ops/update.h"

#include <algorithm>
#include <vector>

namespace zelk {

bool update(Change& ch, DirNode& lump, std::string_view path) {
  Runtime& rt = ch.rt;
  std::string name = entryname(lump.entry).str();
  if (rt.opt.verbose) rt.say("update: " + name + " with file " + shown(path));

  // The new data is only read: a read-only file replaces a lump as well.
  int fd = -1;
  Stamp source;
  int err = rt.os.opensource(path, fd, source);
  if (err == kNotAFile) {
    rt.fail("update: " + name + ": file " + shown(path) + " is not a regular file; not replaced");
    return false;
  }
  if (err != 0) {
    rt.fatal(err, "update");
    return false;
  }
  const std::int64_t newsize = source.size;

  const std::int64_t entries = std::int64_t(ch.dir.nodes.size());
  // This is checked before any byte moves, so a refused file leaves the archive as it was; fd is
  // closed here because no later step closes it on this path.
  if (!replacefits(ch.dataend, entries, newsize, lump.entry.size)) {
    rt.os.close(fd);
    rt.fail("update: " + name + ": file " + shown(path) +
            " would take the archive past 2147483647 bytes; not replaced");
    return false;
  }
  ch.movefailed = "update: error moving data in PAK file.";
  Replaced done = replacelump(ch, lump, fd, source);
  rt.os.close(fd);
  // A failure that has already stopped the run, or that the journal has marked, gets no second
  // message.
  if (done == Replaced::changed)
    rt.fail("update: " + name + ": file " + shown(path) + " changed while it was read; not replaced");
  else if (done == Replaced::failed && !rt.stopped() && !ch.journal.failed)
    rt.fail("update: error reading from file.");
  return done == Replaced::done;
}

}  // namespace zelk
