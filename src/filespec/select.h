// Which lumps an operation touches, and the helpers that join the user's
// filespecs with an archive's directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pak/format.h"
#include "filespec/speclist.h"
#include "filespec/wildmatch.h"
#include "platform/runtime.h"

namespace zelk {

// Whether the filespec list picks the lump of this stored name: the
// last filespec that matches decides.
bool selected(std::string_view name, const SpecList& specs);

// Which filespecs have matched something in a run: one flag per node of
// the list, the sentinel's included.
using Hits = std::vector<bool>;
inline Hits nohits(const SpecList& specs) { return Hits(specs.nodes.size(), false); }

// The same, marking in hits every filespec that matches the name.
bool selected(std::string_view name, const SpecList& specs, Hits& hits);

// The same questions for many lumps, at the cost of one look-up per lump and
// a match against the filespecs with "*" or "?" that can still change the
// answer or have matched nothing yet: the filespecs are read once. The list
// must outlive it, unchanged.
class Selection {
 public:
  explicit Selection(const SpecList& specs);
  bool operator()(std::string_view name) const { return pick(name, nullptr); }
  bool operator()(std::string_view name, Hits& hits) const { return pick(name, &hits); }

 private:
  // The filespecs without wildcards by name, in one open table: a slot
  // holds the first and the last filespec of its name (0: an empty slot),
  // and next_ leads from each to the next of the same name, in list order.
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t first = 0, last = 0;
  };

  bool pick(std::string_view name, Hits* hits) const;
  // The slot of this name: its filespecs', or the empty one where they go.
  std::size_t place(std::string_view name, std::uint64_t hash) const;

  const SpecList& specs_;
  std::vector<Slot> slots_;  // a power of two long, never more than half full
  std::vector<std::uint32_t> next_;
  // The filespecs with wildcards, in list order.
  std::vector<std::pair<std::size_t, Wildcard>> wild_;
};

// The lumpname:filename filespecs by the lump name they give, each name's in
// list order: found in one step per lump. The list must outlive it.
class Alternates {
 public:
  explicit Alternates(const SpecList& specs);
  bool any() const { return !byname_.empty(); }
  // The filespecs for a name in lump-name form, as indexes into the list.
  const std::vector<std::size_t>& of(std::string_view name) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::size_t>> byname_;
};

// After the walk: one line "MODE: nothing matches FILESPEC" for each filespec
// meant to select something (not an exclusion) that matched nothing. Each is
// a failure of the run.
void nothingmatches(Runtime& rt, std::string_view mode, const SpecList& specs, const Hits& hits);

// Sets the filename of every lump that a lumpname:filename filespec names,
// the stored name taken in lump-name form.
void applyalt(DirList& dir, const SpecList& specs);

// The first node, in list order from the first, whose stored name in
// lump-name form equals the name in lump-name form; dir.end() when there is
// none. A stored "Maps\E1M1.BSP" is found as "maps/e1m1.bsp".
DirList::iterator findentry(std::string_view name, DirList& dir);

}  // namespace zelk
