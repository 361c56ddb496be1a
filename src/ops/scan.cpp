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

std::int32_t lumpsize(std::int64_t size) { return size > kMaxOffset ? kTooLarge : std::int32_t(size); }

// A new node for a file, with pos 0: nothing is written yet.
DirNode newnode(std::string_view name, std::string path, std::int64_t size) {
  DirNode node;
  setentryname(node.entry, name);
  node.entry.size = lumpsize(size);
  node.entry.pos = 0;
  node.filename = std::move(path);
  return node;
}

// Every file under a directory, in byte order of the paths. The lump names
// begin with prefix: the directory's own path, or the lump name that a
// lumpname:dir filespec puts in its place.
void addtree(Runtime& rt, const std::string& dir, const std::string& prefix, DirList& fresh) {
  for (const Found& f : rt.os.tree(dir)) {
    std::string rel = f.name;
    dospath(rel);
    std::string name = prefix.empty() ? shown(rel) : prefix + "/" + shown(rel);
    fresh.push_back(newnode(name, dir + "\\" + rel, f.size));
  }
}

}  // namespace

DirList scanfiles(Runtime& rt, const SpecList& specs, Hits& hits) {
  DirList fresh;
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& spec = specs.nodes[i];
    std::string pattern = spec.filename;
    dospath(pattern);
    // "maps/" names the directory maps, as a shell completes it.
    while (pattern.size() > 1 && pattern.back() == '\\') pattern.pop_back();
    std::string_view dir = dirpart(pattern);
    for (const Found& f : rt.os.search(pattern, Filter::sources)) {
      hits[i] = true;
      std::string path(dir);
      path.append(f.name);
      if (f.dir) {
        addtree(rt, path, spec.alt ? spec.lumpname : shown(path), fresh);
        continue;
      }
      if (spec.alt) {
        auto same = findentry(spec.lumpname, fresh);
        if (same != fresh.end()) {
          same->filename = path;
          same->entry.size = lumpsize(f.size);
          continue;
        }
      }
      fresh.push_back(newnode(spec.alt ? spec.lumpname : shown(path), path, f.size));
    }
  }
  return fresh;
}

DirList scanfiles(Runtime& rt, const SpecList& specs) {
  Hits hits = nohits(specs);
  return scanfiles(rt, specs, hits);
}

}  // namespace zelk
