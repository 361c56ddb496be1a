#include "ops/ops.h"

#include "pak/change.h"
#include "pak/guard.h"
#include "filespec/select.h"

namespace zelk {

void rename(Runtime& rt, std::string_view archive, const SpecList& specs) {
  if (!safety(rt, archive)) return;
  File pak;
  Directory dir;
  Change ch(rt, pak, dir);
  // The directory is cut (and a damaged one refused) before any name changes,
  // so that a refusal follows no "rename: " line.
  if (open(rt, pak, archive, OpenMode::readwrite) && readdir(rt, pak, dir) && cutdir(ch)) {
    const Alternates alternates(specs);
    for (DirNode& node : dir.nodes) {
      // Taken once: a new name is never matched again, so renames do not chain.
      const Bounded<56> present = entryname(node.entry);
      for (std::size_t i : alternates.of(present.view())) {
        Bounded<140> name = specs.nodes[i].filename;
        lumppath(name);
        lowercase(name);
        setentryname(node.entry, name.view());
        if (rt.opt.verbose) rt.say("rename: " + present.str() + " to " + name.str());
      }
    }
  }
  finish(ch);
}

}  // namespace zelk
