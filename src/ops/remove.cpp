#include "ops/ops.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "pak/change.h"
#include "pak/guard.h"
#include "filespec/select.h"

namespace zelk {
namespace {

using Nodes = std::vector<DirList::iterator>;

// Takes these lumps out: the data between them slides down by what was
// removed below it, and every offset drops by the sizes of the removed lumps
// that begin below it. For one lump this is the plain removal: the rest of
// the data moves down by its size.
void remove(Change& ch, const Nodes& gone) {
  Runtime& rt = ch.rt;
  std::vector<std::pair<std::int64_t, std::int64_t>> cuts;  // pos, size
  cuts.reserve(gone.size());
  for (DirList::iterator n : gone)
    if (n->entry.size > 0) cuts.push_back({n->entry.pos, n->entry.size});
  std::sort(cuts.begin(), cuts.end());

  // One line per stretch of data that slides, as the run decides it.
  std::int64_t below = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    below += cuts[i].second;
    std::int64_t from = cuts[i].first + cuts[i].second;
    std::int64_t to = i + 1 < cuts.size() ? cuts[i + 1].first : ch.dataend;
    moving(rt, ch.pak, from, to - from, -below);
  }

  // Sizes removed below each cut's offset, for the offsets that stay.
  std::vector<std::int64_t> sums(cuts.size() + 1, 0);
  for (std::size_t i = 0; i < cuts.size(); ++i) sums[i + 1] = sums[i] + cuts[i].second;
  for (DirList::iterator n : gone) ch.dir.nodes.erase(n);
  for (DirNode& n : ch.dir.nodes) {
    auto lower = std::lower_bound(cuts.begin(), cuts.end(), std::pair<std::int64_t, std::int64_t>(n.entry.pos, -1));
    n.entry.pos = std::int32_t(n.entry.pos - sums[std::size_t(lower - cuts.begin())]);
  }
  cutout(ch, cuts);
}

// The chosen lumps, all taken out in one pass over the data.
void together(Change& ch, const Nodes& chosen) {
  if (ch.rt.opt.verbose)
    for (DirList::iterator it : chosen) ch.rt.say("remove: " + entryname(it->entry).str());
  remove(ch, chosen);
}

// The lumps the filespecs select, in directory order. A stop keeps what the
// walk had reached.
Nodes choose(Runtime& rt, DirList& nodes, const SpecList& specs, Hits& hits) {
  const Selection selection(specs);
  Nodes chosen;
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    if (rt.interrupted()) break;
    if (selection(entryname(it->entry).view(), hits)) chosen.push_back(it);
  }
  return chosen;
}

}  // namespace

void removeall(Runtime& rt, std::string_view archive, const SpecList& specs) {
  if (!safety(rt, archive)) return;
  // Without a filespec nothing is to go: every lump stays, untouched.
  if (specs.none()) {
    rt.fail("remove: no entries to process");
    return;
  }
  File pak;
  Directory dir;
  Change ch(rt, pak, dir);
  if (open(rt, pak, archive, OpenMode::readwrite) && readdir(rt, pak, dir, DirUse::entries)) {
    Hits hits = nohits(specs);
    Nodes chosen = choose(rt, dir.nodes, specs, hits);
    // Nothing to take out: the archive is not written at all.
    if (!chosen.empty() && cutdir(ch)) together(ch, chosen);
    if (!rt.stopped()) nothingmatches(rt, "remove", specs, hits);
  }
  finish(ch);
}

}  // namespace zelk
