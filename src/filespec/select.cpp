#include "filespec/select.h"

#include "filespec/wildmatch.h"

namespace zelk {

bool selected(std::string_view name, const SpecList& specs) {
  // No filespec of the user's picks everything; otherwise the last one
  // that matches decides, so every one is looked at.
  if (specs.none()) return true;
  Str255 lump(name);
  lumppath(lump);
  lowercase(lump);
  bool result = false;
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& s = specs.nodes[i];
    if (wildmatch(s.lumpname.view(), lump.view())) result = s.include;
  }
  return result;
}

void applyalt(DirList& dir, const SpecList& specs) {
  for (DirNode& node : dir) {
    Bounded<56> stored = entryname(node.entry);
    // The last lumpname:filename filespec for a lump gives its file.
    for (const SpecNode& s : specs.nodes)
      if (s.alt && s.lumpname == stored) node.filename.assign(s.filename.view());
  }
}

DirList::iterator findentry(std::string_view name, DirList& dir) {
  Str255 lump(name);
  lumppath(lump);
  lowercase(lump);
  for (auto it = dir.begin(); it != dir.end(); ++it)
    if (entryname(it->entry).view() == lump.view()) return it;
  return dir.end();
}

}  // namespace zelk
