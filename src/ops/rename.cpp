#include <string>
#include <vector>

#include "ops/ops.h"
#include "pak/change.h"
#include "pak/guard.h"
#include "filespec/select.h"

namespace zelk {
namespace {

// One rename to make: the node, its name before the run, and the new name.
struct Renaming {
  DirNode* node;
  std::string present;
  std::string name;
};

// The new name of each lumpname:filename filespec, in lump-name form; empty
// where the filespec is no rename or its new name is refused (one line says
// why). A name that could not be stored whole is never stored cut.
std::vector<std::string> newnames(Runtime& rt, const SpecList& specs, std::vector<bool>& usable) {
  std::vector<std::string> names(specs.nodes.size());
  usable.assign(specs.nodes.size(), false);
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& s = specs.nodes[i];
    if (!s.alt) continue;
    std::string name = shown(s.filename);
    if (const char* fault = namefault(name)) {
      rt.fail("rename: " + name + ": " + fault + "; not renamed");
      continue;
    }
    names[i] = std::move(name);
    usable[i] = true;
  }
  return names;
}

}  // namespace

void rename(Runtime& rt, std::string_view archive, const SpecList& specs) {
  if (!safety(rt, archive)) return;
  std::vector<bool> usable;
  const std::vector<std::string> names = newnames(rt, specs, usable);
  File pak;
  Directory dir;
  Change ch(rt, pak, dir);
  if (open(rt, pak, archive, OpenMode::readwrite) && readdir(rt, pak, dir, DirUse::inplace)) {
    // Only the old names of usable renames are looked for, and reported when
    // they match nothing.
    Hits hits(specs.nodes.size(), true);
    for (std::size_t i = 1; i < specs.nodes.size(); ++i) hits[i] = !usable[i];
    std::vector<Renaming> todo;
    const Alternates alternates(specs);
    for (DirNode& node : dir.nodes) {
      // Taken once: a new name is never matched again, so renames do not
      // chain. A stored name is compared in lump-name form.
      const Bounded<56> present = entryname(node.entry);
      Bounded<56> key = present;
      lumppath(key);
      lowercase(key);
      for (std::size_t i : alternates.of(key.view())) {
        if (!usable[i]) continue;
        hits[i] = true;
        todo.push_back({&node, present.str(), names[i]});
      }
    }
    // The directory is cut (and a damaged one refused) before any name
    // changes, so that a refusal follows no "rename: " line; with nothing to
    // rename the archive is not written at all.
    if (!todo.empty() && cutdir(ch)) {
      for (const Renaming& r : todo) {
        setentryname(r.node->entry, r.name);
        if (rt.opt.verbose) rt.say("rename: " + r.present + " to " + r.name);
      }
    }
    nothingmatches(rt, "rename", specs, hits);
  }
  finish(ch);
}

}  // namespace zelk
