/*
 * Turns command-line style arguments into a SpecList and reads its nodes back as plain Spec
 * records for comparison. specsof walks the arguments once, carrying an include flag that each
 * "-x" flips, and appends a node for every other argument. usernodes reads the list back, leaving
 * out the first node.
 */
#include "support/filespecs.h"

namespace zelk::test {

// Each node goes after whatever a fresh SpecList already holds. For example, {"-x", "a:b"} gives
// one node with lump "a", file "b", alt set and include cleared, and a second "-x" would turn
// inclusion back on.
SpecList specsof(const std::vector<std::string>& args, LumpName lump) {
  SpecList list;
  bool include = true;
  for (const std::string& a : args) {
    if (a == "-x") {
      include = !include;
      continue;
    }
    SpecNode n;
    // Only the first colon splits, so ":f" gives an empty lump name and "a:b:c" gives the file
    // "b:c".
    auto colon = a.find(':');
    n.alt = colon != std::string::npos;
    n.lumpname.assign(n.alt ? a.substr(0, colon) : a);
    if (lump == LumpName::lowered) {
      lumppath(n.lumpname);
      lowercase(n.lumpname);
    }
    n.filename.assign(n.alt ? a.substr(colon + 1) : a);
    dospath(n.filename);
    n.include = include;
    // The argument as typed, before any conversion.
    n.given = a;
    list.nodes.push_back(n);
  }
  return list;
}

Spec plain(const std::string& s, bool include) { return {s, s, false, include}; }

std::vector<Spec> usernodes(const SpecList& list) {
  std::vector<Spec> out;
  // Starts at 1 so that node 0, the sentinel, is never returned.
  for (std::size_t i = 1; i < list.nodes.size(); ++i) {
    const SpecNode& n = list.nodes[i];
    out.push_back({n.lumpname, n.filename, n.alt, n.include});
  }
  return out;
}

}  // namespace zelk::test
