// The user's filespecs, from the command line and from @file lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded.h"
#include "platform/path.h"
#include "platform/runtime.h"

namespace zelk {

struct SpecNode {
  std::string filename;  // file-path form, case as typed
  std::string lumpname;  // lump-name form, lower case
  bool alt = false;      // written as lumpname:filename
  bool include = true;   // selects (true) or deselects (false) what it matches
  std::string given;     // the filespec as the user wrote it, for messages
};

// The list in the order the filespecs were met. nodes[0] is the
// sentinel ("*", include 1, alt 0) that stands for no filespec of the
// user's; theirs start at nodes[1].
struct SpecList {
  std::vector<SpecNode> nodes{SpecNode{"*", {}, false, true, {}}};
  bool none() const { return nodes.size() == 1; }
};

// Appends at most one node for one filespec text. A part longer than a path
// can be is refused with one line, never cut.
void addspec(Runtime& rt, std::string_view spec, bool include, SpecList& list);

// Reads a list file named "@name" and appends a node for each accepted line.
void readlist(Runtime& rt, std::string_view arg, bool include, SpecList& list);

}  // namespace zelk
