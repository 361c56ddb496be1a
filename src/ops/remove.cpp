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

// Whether two lumps share data, or an empty lump points inside another's
// data. Then each removal shifts the offsets that the next one is judged
// by, and the removals must go one at a time.
bool overlapping(const DirList& nodes) {
  struct Span {
    std::int64_t pos, end;
  };
  std::vector<Span> spans;
  std::vector<std::int64_t> empties;
  for (const DirNode& n : nodes) {
    if (n.entry.size > 0)
      spans.push_back({n.entry.pos, std::int64_t(n.entry.pos) + n.entry.size});
    else
      empties.push_back(n.entry.pos);
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.pos < b.pos; });
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].pos < spans[i - 1].end) return true;
  for (std::int64_t pos : empties) {
    // The last lump that starts before pos is the only one it can lie in.
    auto after =
        std::upper_bound(spans.begin(), spans.end(), pos, [](std::int64_t p, const Span& s) { return p < s.pos; });
    if (after != spans.begin() && std::prev(after)->pos < pos && pos < std::prev(after)->end) return true;
  }
  return false;
}

// Takes these lumps out, whose data lies apart: the data between them slides
// down by what was removed below it, each byte once, and every offset drops by
// the sizes of the removed lumps that begin below it. For one lump this is
// the plain removal: the rest of the data moves down by its size.
bool remove(Change& ch, const Nodes& gone) {
  Runtime& rt = ch.rt;
  std::vector<std::pair<std::int64_t, std::int64_t>> cuts;  // pos, size
  for (DirList::iterator n : gone) {
    std::int64_t pos = n->entry.pos, size = n->entry.size;
    // Where lumps share data, an earlier removal can have taken this one's
    // bytes already and moved its offset off the data: only its entry goes.
    if (size > 0 && pos >= kHeaderSize && pos + size <= ch.dataend) cuts.push_back({pos, size});
  }
  std::sort(cuts.begin(), cuts.end());

  std::vector<Transfer> steps;
  std::int64_t below = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    below += cuts[i].second;
    std::int64_t from = cuts[i].first + cuts[i].second;
    std::int64_t to = i + 1 < cuts.size() ? cuts[i + 1].first : ch.dataend;
    // The data moved lies below dataend, which the file reaches.
    steps.push_back(moving(rt, ch.pak, from, to - from, -below, ch.dataend));
  }

  // Sizes removed below each cut's offset, for the offsets that stay.
  std::vector<std::int64_t> sums(cuts.size() + 1, 0);
  for (std::size_t i = 0; i < cuts.size(); ++i) sums[i + 1] = sums[i] + cuts[i].second;
  auto done = [&ch, gone, cuts, sums](std::vector<Transfer>& steps) {
    // Data that stopped half way inside the archive cannot be described; the
    // disk that failed it will hardly take a directory either.
    for (const Transfer& t : steps)
      if (!through(t)) return;
    for (DirList::iterator n : gone) ch.dir.nodes.erase(n);
    for (DirNode& n : ch.dir.nodes) {
      auto lower = std::lower_bound(cuts.begin(), cuts.end(), std::pair<std::int64_t, std::int64_t>(n.entry.pos, -1));
      n.entry.pos = std::int32_t(n.entry.pos - sums[std::size_t(lower - cuts.begin())]);
    }
    ch.dataend -= sums.back();
  };
  if (apply(ch, std::move(steps), done) < 0) return true;
  rt.fail("remove: error moving data in PAK file.");
  return false;
}

// The chosen lumps, each taken out before the next one.
void onebyone(Change& ch, const Nodes& chosen) {
  Runtime& rt = ch.rt;
  for (DirList::iterator it : chosen) {
    if (rt.interrupted()) return;
    if (rt.opt.verbose) rt.say("remove: " + entryname(it->entry).str());
    if (!remove(ch, {it})) return;
  }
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
  Nodes chosen;
  const Selection selected(specs);
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    if (rt.interrupted()) break;
    if (selected(entryname(it->entry).view(), hits)) chosen.push_back(it);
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
  if (open(rt, pak, archive, OpenMode::readwrite) && readdir(rt, pak, dir)) {
    Hits hits = nohits(specs);
    Nodes chosen = choose(rt, dir.nodes, specs, hits);
    // Nothing to take out: the archive is not written at all.
    if (!chosen.empty() && cutdir(ch)) {
      if (overlapping(dir.nodes))
        onebyone(ch, chosen);
      else
        together(ch, chosen);
    }
    if (!rt.stopped()) nothingmatches(rt, "remove", specs, hits);
  }
  finish(ch);
}

}  // namespace zelk
