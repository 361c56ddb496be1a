/*
 * Selection accepts every name and leaves the directory list untouched.
 */
#include "spec/select.h"

namespace zelk {

bool selected(std::string_view, const SpecList&) { return true; }
void applyalt(DirList&, const SpecList&) {}
std::string basename(std::string_view path) { return std::string(path); }
// Gives dir.end(), so no entry is ever found.
DirList::iterator findentry(std::string_view, DirList& dir) { return dir.end(); }

}  // namespace zelk
