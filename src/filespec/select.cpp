/*
 * Decides which archive lumps the user's filespecs pick, in two ways that must give the same
 * answers: pick tries every filespec in turn, and Selection reads the list once into a hash table
 * of plain names plus a row of wildcard patterns. Both put the name into lump-name form, the form
 * addspec stored the filespecs in, and let the last matching filespec decide. Hits records which
 * filespecs matched, so that nothingmatches can report the selecting ones that never did.
 * Alternates, applyalt and findentry join filespecs or a name with a directory.
 */
#include "filespec/select.h"

#include <cstring>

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
  // Starts at 1 to skip the sentinel, and never stops early, so that hits gets every match and not
  // just the one that decides.
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& s = specs.nodes[i];
    if (!wildmatch(s.lumpname, lump.view())) continue;
    result = s.include;
    if (hits) (*hits)[i] = true;
  }
  return result;
}

// A hash of a name, a word at a time.
std::uint64_t namehash(std::string_view name) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ name.size();
  std::size_t i = 0;
  for (; i + 8 <= name.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, name.data() + i, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  std::uint64_t w = 0;
  // The last 1 to 7 bytes go into a word padded with zeros; a name shorter than 8 bytes takes only
  // this step.
  if (i < name.size()) std::memcpy(&w, name.data() + i, name.size() - i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 29);
}

}  // namespace

bool selected(std::string_view name, const SpecList& specs) { return pick(name, specs, nullptr); }

bool selected(std::string_view name, const SpecList& specs, Hits& hits) { return pick(name, specs, &hits); }

Selection::Selection(const SpecList& specs) : specs_(specs) {
  std::vector<bool> wild(specs.nodes.size());
  std::size_t plain = 0;
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    wild[i] = haswild(specs.nodes[i].lumpname);
    plain += !wild[i];
  }
  if (plain > 0) {
    // The table has at least 16 slots and at least twice as many as plain filespecs, so 20 of them
    // give 64 slots and place always finds an empty slot.
    std::size_t size = 16;
    while (size < 2 * plain) size *= 2;
    slots_.resize(size);
    next_.assign(specs.nodes.size(), 0);
  }
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    std::string_view pattern = specs.nodes[i].lumpname;
    if (wild[i]) {
      wild_.emplace_back(i, Wildcard(pattern));
      continue;
    }
    const std::uint64_t hash = namehash(pattern);
    Slot& s = slots_[place(pattern, hash)];
    // A repeated plain name reuses its slot: first stays, last moves on, and the old last is
    // chained to the new one through next_.
    if (s.first == 0) {
      s.hash = hash;
      s.first = std::uint32_t(i);
    } else {
      next_[s.last] = std::uint32_t(i);
    }
    s.last = std::uint32_t(i);
  }
}

std::size_t Selection::place(std::string_view name, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  // Linear probing compares the stored hash first and then the first filespec's name, since every
  // filespec in the chain has the same name.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.first == 0 || (s.hash == hash && specs_.nodes[s.first].lumpname == name)) return i;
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
  if (!slots_.empty()) {
    // A name with no plain filespec lands on an empty slot, whose last of 0 leaves the answer to
    // the wildcards.
    const Slot& s = slots_[place(lump.view(), namehash(lump.view()))];
    last = s.last;
    if (hits)
      for (std::uint32_t i = s.first; i != 0; i = next_[i]) (*hits)[i] = true;
  }
  bool result = last != 0 && specs_.nodes[last].include;
  bool decided = false;
  for (auto w = wild_.rbegin(); w != wild_.rend(); ++w) {
    // wild_ is walked from the end, so once a wildcard comes at or before last, or one has
    // decided, none after it can decide.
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

// The keys view the list's own strings, so the list must not change while this lives.
Alternates::Alternates(const SpecList& specs) {
  for (std::size_t i = 1; i < specs.nodes.size(); ++i)
    if (specs.nodes[i].alt) byname_[specs.nodes[i].lumpname].push_back(i);
}

const std::vector<std::size_t>& Alternates::of(std::string_view name) const {
  // One shared empty vector lets of return a reference even for a name with no entry.
  static const std::vector<std::size_t> kNone;
  auto it = byname_.find(name);
  return it == byname_.end() ? kNone : it->second;
}

void nothingmatches(Runtime& rt, std::string_view mode, const SpecList& specs, const Hits& hits) {
  // Exclusions are never reported, and the sentinel at 0 is skipped.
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
  // A linear scan, so when stored names repeat the first one found wins.
  for (auto it = dir.begin(); it != dir.end(); ++it)
    if (shown(entryname(it->entry).view()) == lump.view()) return it;
  return dir.end();
}

}  // namespace zelk
