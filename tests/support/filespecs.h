// Filespec lists for tests: made from arguments as the command line
// gives them, and read back as plain records to compare.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "filespec/speclist.h"

namespace zelk::test {

// What specsof does with the lump name of a filespec: turns it into
// lump-name form and lower case, as the command line does, or keeps it as
// written.
enum class LumpName { lowered, aswritten };

// Filespecs as the command line gives them: "-x" toggles exclusion for
// those that follow, "lump:file" is an alternate name.
SpecList specsof(const std::vector<std::string>& args, LumpName lump = LumpName::lowered);

// A node as the tests compare it.
struct Spec {
  std::string lump, file;
  bool alt = false;
  bool include = true;
  friend bool operator==(const Spec&, const Spec&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Spec& s) {
    return o << "{lump \"" << s.lump << "\", file \"" << s.file << "\", alt " << s.alt << ", include " << s.include
             << "}";
  }
};

// A node whose lump and file are the one text, with no alternate name.
Spec plain(const std::string& s, bool include = true);

// The user's nodes, after the sentinel.
std::vector<Spec> usernodes(const SpecList& list);

}  // namespace zelk::test
