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
  int err = rt.os.open(path, OpenMode::read, fd);
  if (err != 0) {
    rt.fatal(err, "update");
    return false;
  }
  std::int64_t newsize = rt.os.size(fd);
  if (newsize < 0) {
    rt.os.close(fd);
    rt.fatal(kShortRead, "update");
    return false;
  }

  // An empty lump may name any offset, the header's included; its data then
  // goes where the lump data ends, so that nothing else moves.
  if (lump.entry.size == 0 && (lump.entry.pos < kHeaderSize || lump.entry.pos > ch.dataend))
    lump.entry.pos = std::int32_t(ch.dataend);

  const std::int64_t oldpos = lump.entry.pos;
  const std::int64_t oldend = oldpos + lump.entry.size;
  const std::int64_t delta = newsize - lump.entry.size;
  const std::int64_t entries = std::int64_t(ch.dir.nodes.size());
  if (newsize > kMaxOffset || ch.dataend + std::max<std::int64_t>(delta, 0) + kEntrySize * entries > kMaxOffset) {
    rt.os.close(fd);
    rt.fail("update: " + name + ": file " + shown(path) +
            " would take the archive past 2147483647 bytes; not replaced");
    return false;
  }

  // Shift what lies behind the lump once, then put the new data in its place.
  // Both go in one change: a stop between them is carried on to the end.
  std::vector<Transfer> steps;
  steps.push_back(moving(rt, ch.pak, oldend, ch.dataend - oldend, delta, ch.dataend));
  steps.push_back(copying(rt, File{fd, 0}, File{ch.pak.fd, oldpos}, newsize, newsize));

  // Only the replaced lump takes the new size. Every other lump whose data lay
  // behind it moved with that data, an empty one at the same offset included.
  // Should the new file fail for good half way, the lump keeps what of it got
  // in, and the rest of the archive is described as it now lies.
  const DirNode* target = &lump;
  auto done = [&ch, target, oldend, delta](std::vector<Transfer>& steps) {
    if (!through(steps[0])) return;  // the data behind stopped half way inside the archive
    for (DirNode& n : ch.dir.nodes) {
      if (&n == target) {
        n.entry.size = std::int32_t(steps[1].done);
      } else if (n.entry.pos != 0 && n.entry.pos >= oldend) {
        std::int64_t pos = n.entry.pos + delta;
        if (pos <= kMaxOffset) n.entry.pos = std::int32_t(pos);
      }
    }
    ch.dataend += delta;
  };

  int failed = apply(ch, std::move(steps), done);
  if (failed < 0) {
    rt.os.close(fd);
    return true;
  }
  ch.openfiles.push_back(fd);  // the pending copy still reads it
  rt.fail(failed == 0 ? "update: error moving data in PAK file." : "update: error reading from file.");
  return false;
}

}  // namespace zelk
