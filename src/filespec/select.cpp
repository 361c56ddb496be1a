#include "filespec/select.h"

namespace zelk {

namespace {

// A stored name in lump-name form, as filespecs are held.
Str255 lumpform(std::string_view name) {
  Str255 lump(name);
  lumppath(lump);
  lowercase(lump);
  return lump;
}

}  // namespace

bool selected(std::string_view name, const SpecList& specs) {
  // No filespec of the user's picks everything; otherwise the last one
  // that matches decides, so every one is looked at.
  if (specs.none()) return true;
  Str255 lump = lumpform(name);
  bool result = false;
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& s = specs.nodes[i];
    if (wildmatch(s.lumpname.view(), lump.view())) result = s.include;
  }
  return result;
}

Selection::Selection(const SpecList& specs) : specs_(specs) {
  plain_.reserve(specs.nodes.size());
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    std::string_view pattern = specs.nodes[i].lumpname.view();
    if (haswild(pattern))
      wild_.emplace_back(i, Wildcard(pattern));
    else
      plain_[pattern] = i;  // a later one for the same name takes its place
  }
}

bool Selection::operator()(std::string_view name) const {
  if (specs_.none()) return true;
  Str255 lump = lumpform(name);
  // The last filespec that matches decides: the last plain one for this
  // name, unless a filespec with wildcards behind it matches too.
  std::size_t last = 0;
  auto it = plain_.find(lump.view());
  if (it != plain_.end()) last = it->second;
  for (auto w = wild_.rbegin(); w != wild_.rend() && w->first > last; ++w)
    if (w->second.matches(lump.view())) return specs_.nodes[w->first].include;
  return last != 0 && specs_.nodes[last].include;
}

Alternates::Alternates(const SpecList& specs) {
  for (std::size_t i = 0; i < specs.nodes.size(); ++i)
    if (specs.nodes[i].alt) byname_[specs.nodes[i].lumpname.view()].push_back(i);
}

const std::vector<std::size_t>& Alternates::of(std::string_view stored) const {
  static const std::vector<std::size_t> kNone;
  auto it = byname_.find(stored);
  return it == byname_.end() ? kNone : it->second;
}

void applyalt(DirList& dir, const SpecList& specs) {
  const Alternates alternates(specs);
  for (DirNode& node : dir) {
    // The last lumpname:filename filespec for a lump gives its file.
    const std::vector<std::size_t>& mine = alternates.of(entryname(node.entry).view());
    if (!mine.empty()) node.filename.assign(specs.nodes[mine.back()].filename.view());
  }
}

DirList::iterator findentry(std::string_view name, DirList& dir) {
  Str255 lump = lumpform(name);
  for (auto it = dir.begin(); it != dir.end(); ++it)
    if (entryname(it->entry).view() == lump.view()) return it;
  return dir.end();
}

}  // namespace zelk
