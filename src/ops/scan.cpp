#include "ops/scan.h"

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
        auto same = findentry(spec.lumpname, fresh);
        if (same != fresh.end()) {
          same->filename = path;
          same->entry.size = size;
          continue;
        }
      }
      DirNode node;
      setentryname(node.entry, spec.alt ? spec.lumpname : shown(path));
      node.entry.size = size;
      node.entry.pos = 0;
      node.filename = path;
      fresh.push_back(node);
    }
  }
  return fresh;
}

}  // namespace zelk
