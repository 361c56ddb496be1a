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

Selection::Selection(const SpecList& specs) : specs_(specs) {
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    std::string_view pattern = specs.nodes[i].lumpname;
    if (haswild(pattern))
      wild_.emplace_back(i, Wildcard(pattern));
    else
      plain_[pattern].push_back(i);
  }
}

bool Selection::pick(std::string_view name, Hits* hits) const {
  if (specs_.none()) return true;
  Str255 lump(name);
  lumppath(lump);
  lowercase(lump);
  // The last filespec that matches decides: the last plain one for this
  // name, unless one with wildcards behind it matches too.
  std::size_t last = 0;
  auto it = plain_.find(lump.view());
  if (it != plain_.end()) {
    last = it->second.back();
    if (hits)
      for (std::size_t i : it->second) (*hits)[i] = true;
  }
  bool result = last != 0 && specs_.nodes[last].include;
  bool decided = false;
  for (auto w = wild_.rbegin(); w != wild_.rend(); ++w) {
    const bool decides = !decided && w->first > last;
    if (!decides && (!hits || (*hits)[w->first])) {
      if (!hits) break;  // nothing behind it can change the answer
      continue;
    }
    if (!w->second.matches(lump.view())) continue;
    if (decides) {
      result = specs_.nodes[w->first].include;
      decided = true;
    }
    if (hits) (*hits)[w->first] = true;
  }
  return result;
}

Alternates::Alternates(const SpecList& specs) {
  for (std::size_t i = 1; i < specs.nodes.size(); ++i)
    if (specs.nodes[i].alt) byname_[specs.nodes[i].lumpname].push_back(i);
}

const std::vector<std::size_t>& Alternates::of(std::string_view name) const {
  static const std::vector<std::size_t> kNone;
  auto it = byname_.find(name);
  return it == byname_.end() ? kNone : it->second;
}

void nothingmatches(Runtime& rt, std::string_view mode, const SpecList& specs, const Hits& hits) {
  for (std::size_t i = 1; i < specs.nodes.size(); ++i)
    if (specs.nodes[i].include && !hits[i]) rt.fail(std::string(mode) + ": nothing matches " + specs.nodes[i].given);
}

void applyalt(DirList& dir, const SpecList& specs) {
  const Alternates alternates(specs);
  if (!alternates.any()) return;
  for (DirNode& node : dir) {
    // Stored names are compared in lump-name form, as selection matches them.
    Bounded<56> stored = entryname(node.entry);
    lumppath(stored);
    lowercase(stored);
    // The last lumpname:filename filespec for a lump gives its file.
    const std::vector<std::size_t>& mine = alternates.of(stored.view());
    if (!mine.empty()) node.filename = specs.nodes[mine.back()].filename;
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
