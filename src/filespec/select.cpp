#include "filespec/select.h"

#include "filespec/wildmatch.h"

namespace zelk {

namespace {

// No filespec of the user's picks everything; otherwise the last one that
// matches decides, so every one is looked at.
bool pick(std::string_view name, const SpecList& specs, Hits* hits) {
  if (specs.none()) return true;
  Str255 lump(name);
  lumppath(lump);
  lowercase(lump);
  bool result = false;
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& s = specs.nodes[i];
    if (!wildmatch(s.lumpname, lump.view())) continue;
    result = s.include;
    if (hits) (*hits)[i] = true;
  }
  return result;
}

}  // namespace

bool selected(std::string_view name, const SpecList& specs) { return pick(name, specs, nullptr); }

bool selected(std::string_view name, const SpecList& specs, Hits& hits) { return pick(name, specs, &hits); }

void nothingmatches(Runtime& rt, std::string_view mode, const SpecList& specs, const Hits& hits) {
  for (std::size_t i = 1; i < specs.nodes.size(); ++i)
    if (specs.nodes[i].include && !hits[i]) rt.fail(std::string(mode) + ": nothing matches " + specs.nodes[i].given);
}

void applyalt(DirList& dir, const SpecList& specs) {
  bool any = false;
  for (const SpecNode& s : specs.nodes) any = any || s.alt;
  if (!any) return;
  for (DirNode& node : dir) {
    // Stored names are compared in lump-name form, as selection matches them.
    Bounded<56> stored = entryname(node.entry);
    lumppath(stored);
    lowercase(stored);
    // The last lumpname:filename filespec for a lump gives its file.
    for (const SpecNode& s : specs.nodes)
      if (s.alt && stored == s.lumpname) node.filename = s.filename;
  }
}

DirList::iterator findentry(std::string_view name, DirList& dir) {
  Str255 lump(name);
  lumppath(lump);
  lowercase(lump);
  for (auto it = dir.begin(); it != dir.end(); ++it)
    if (shown(entryname(it->entry).view()) == lump.view()) return it;
  return dir.end();
}

}  // namespace zelk
