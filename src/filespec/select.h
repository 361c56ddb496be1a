// Which lumps an operation touches, and the helpers that join the user's
// filespecs with an archive's directory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filespec/speclist.h"
#include "filespec/wildmatch.h"
#include "pak/format.h"

namespace zelk {

// Whether the filespec list picks the lump of this stored name: the
// last filespec that matches decides.
bool selected(std::string_view name, const SpecList& specs);

// The same question for many lumps, at the cost of one look-up per lump
// and a match against each filespec with "*" or "?": the filespecs are read
// once. The list must outlive it, unchanged.
class Selection {
 public:
  explicit Selection(const SpecList& specs);
  bool operator()(std::string_view name) const;

 private:
  const SpecList& specs_;
  // The last filespec without wildcards for each name it matches.
  std::unordered_map<std::string_view, std::size_t> plain_;
  // The filespecs with wildcards, in list order.
  std::vector<std::pair<std::size_t, Wildcard>> wild_;
};

// The lumpname:filename filespecs by the lump name they give, each name's
// in list order: found in one step per lump. The list must outlive it.
class Alternates {
 public:
  explicit Alternates(const SpecList& specs);
  // The filespecs for this stored name, as indexes into the list; none when empty.
  const std::vector<std::size_t>& of(std::string_view stored) const;

 private:
  std::unordered_map<std::string_view, std::vector<std::size_t>> byname_;
};

// Sets the filename of every lump that a lumpname:filename filespec names.
void applyalt(DirList& dir, const SpecList& specs);

// The first node, in list order from the first, whose stored name equals
// the name in lump-name form and lower case; dir.end() when there is none.
DirList::iterator findentry(std::string_view name, DirList& dir);

}  // namespace zelk
