#include "ops/scan.h"

#include <iterator>
#include <string>
#include <unordered_map>

#include "filespec/select.h"

namespace zelk {

namespace {

// The directory part of a pattern: up to and including the last "\". A ":"
// is an ordinary character of a name here, so a drive prefix splits nothing.
std::string_view dirpart(std::string_view pattern) {
  auto slash = pattern.rfind('\\');
  return slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1);
}

}  // namespace

DirList scanfiles(Runtime& rt, const SpecList& specs) {
  Hits hits = nohits(specs);
  return scanfiles(rt, specs, hits);
}

DirList scanfiles(Runtime& rt, const SpecList& specs, Hits& hits) {
  DirList fresh;
  // The first new node of each stored name, for the lumpname:filename
  // filespecs that reuse one: what findentry gives, in one step. Kept only
  // when there are such filespecs.
  bool alts = false;
  for (const SpecNode& s : specs.nodes) alts = alts || s.alt;
  std::unordered_map<std::string, DirList::iterator> first;
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& spec = specs.nodes[i];
    std::string pattern = spec.filename;
    dospath(pattern);
    std::string_view dir = dirpart(pattern);
    for (const Found& f : rt.os.search(pattern, Filter::files)) {
      hits[i] = true;
      std::string path(dir);
      path.append(f.name);
      std::int32_t size = f.size > kMaxOffset ? kTooLarge : std::int32_t(f.size);
      if (spec.alt) {
        auto same = first.find(spec.lumpname);
        if (same != first.end()) {
          same->second->filename = path;
          same->second->entry.size = size;
          same->second->disk = f.id;
          continue;
        }
      }
      DirNode node;
      setentryname(node.entry, spec.alt ? spec.lumpname : shown(path));
      node.entry.size = size;
      node.entry.pos = 0;
      node.filename = path;
      node.disk = f.id;
      fresh.push_back(node);
      if (alts) first.emplace(entryname(fresh.back().entry).str(), std::prev(fresh.end()));
    }
  }
  return fresh;
}

}  // namespace zelk
