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

std::int32_t lumpsize(std::int64_t size) { return size > kMaxOffset ? kTooLarge : std::int32_t(size); }

// The new nodes as the scan makes them, with the first of each stored name
// at hand for the lumpname:filename filespecs that reuse one: what findentry
// gives, in one step. The names are kept only when there are such filespecs.
struct Fresh {
  DirList nodes;
  bool alts = false;
  std::unordered_map<std::string, DirList::iterator> first;

  // A new node for a file, with pos 0: nothing is written yet.
  void add(std::string_view name, std::string path, std::int64_t size, FileId id) {
    DirNode& node = nodes.emplace_back();
    setentryname(node.entry, name);
    node.entry.size = lumpsize(size);
    node.entry.pos = 0;
    node.filename = std::move(path);
    node.disk = id;
    if (alts) first.emplace(entryname(node.entry).str(), std::prev(nodes.end()));
  }
  DirNode* find(const std::string& lumpname) {
    auto it = first.find(lumpname);
    return it == first.end() ? nullptr : &*it->second;
  }
};

// Every file under a directory, in byte order of the paths. The lump names
// begin with prefix: the directory's own path, or the lump name that a
// lumpname:dir filespec puts in its place.
void addtree(Runtime& rt, const std::string& dir, const std::string& prefix, Fresh& fresh) {
  for (const Found& f : rt.os.tree(dir)) {
    std::string rel = f.name;
    dospath(rel);
    std::string name = prefix.empty() ? shown(rel) : prefix + "/" + shown(rel);
    fresh.add(name, dir + "\\" + rel, f.size, f.id);
  }
}

}  // namespace

DirList scanfiles(Runtime& rt, const SpecList& specs, Hits& hits) {
  Fresh fresh;
  for (const SpecNode& s : specs.nodes) fresh.alts = fresh.alts || s.alt;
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
      if (f.special) {
        // A FIFO or a device would hold the run up, or never end.
        rt.fail("add: " + shown(path) + " is not a regular file; not added");
        continue;
      }
      if (f.dir) {
        addtree(rt, path, spec.alt ? spec.lumpname : shown(path), fresh);
        continue;
      }
      if (spec.alt) {
        if (DirNode* same = fresh.find(spec.lumpname)) {
          same->filename = path;
          same->entry.size = lumpsize(f.size);
          same->disk = f.id;
          continue;
        }
      }
      fresh.add(spec.alt ? spec.lumpname : shown(path), path, f.size, f.id);
    }
  }
  return std::move(fresh.nodes);
}

DirList scanfiles(Runtime& rt, const SpecList& specs) {
  Hits hits = nohits(specs);
  return scanfiles(rt, specs, hits);
}

}  // namespace zelk
