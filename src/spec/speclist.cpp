/*
 * Adding a spec and reading a list both leave the SpecList unchanged.
 */
#include "spec/speclist.h"

namespace zelk {

void addspec(Runtime&, std::string_view, bool, SpecList&) {}
void readlist(Runtime&, std::string_view, bool, SpecList&) {}

}  // namespace zelk
