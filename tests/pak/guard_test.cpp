#include "pak/guard.h"

#include <gtest/gtest.h>

#include <string>

#include "main/parse.h"
#include "support/support.h"

namespace zelk::test {
namespace {

struct GuardCase {
  const char* typed;    // the archive name as typed; the parser adds ".pak" when it has no "."
  bool override;        // -o
  const char* refused;  // the line written, or nullptr when the name passes
};

TEST(Safety, RefusesOnlyTheGameArchivesByTheirWholeBaseName) {
  const GuardCase kCases[] = {
      {"PAK0.PAK", false, "safety: will not write to PAK0.PAK"},
      {"pak0.pak", false, "safety: will not write to PAK0.PAK"},
      {"Pak1.Pak", false, "safety: will not write to PAK1.PAK"},
      {"pak0", false, "safety: will not write to PAK0.PAK"},
      {"PAK1", false, "safety: will not write to PAK1.PAK"},
      {"id1/pak0.pak", false, "safety: will not write to PAK0.PAK"},
      {"C:\\QUAKE\\ID1\\PAK1.PAK", false, "safety: will not write to PAK1.PAK"},
      {"..\\id1/Pak0.pak", false, "safety: will not write to PAK0.PAK"},
      {"/games/quake/id1/PAK0.PAK", false, "safety: will not write to PAK0.PAK"},
      {"PAK0.PAK", true, nullptr},
      {"id1/pak1.pak", true, nullptr},
      {"c:pak0.pak", false, nullptr},  // a drive colon separates nothing
      {"C:PAK1.PAK", false, nullptr},
      {"pak2.pak", false, nullptr},
      {"mypak0.pak", false, nullptr},
      {"pak0.pak.bak", false, nullptr},
      {"pak0.pa", false, nullptr},
      {"pak0.pak/", false, nullptr},  // the base name is empty
      {"id1/pak0.pak/x.pak", false, nullptr},
      {"pak0 .pak", false, nullptr},
      {"game.pak", false, nullptr},
  };
  for (const GuardCase& c : kCases) {
    SCOPED_TRACE(std::string(c.typed) + (c.override ? " -o" : ""));
    FaultOs os;
    Runtime rt(os);
    rt.opt.override = c.override;
    const std::string name = addext(c.typed);
    const std::string given = name;
    EXPECT_EQ(safety(rt, name), c.refused == nullptr);
    EXPECT_EQ(name, given);  // the caller's name is left as it was
    if (c.refused) {
      EXPECT_EQ(os.output, std::string(c.refused) + "\n");
      EXPECT_EQ(rt.exitcode(), kExitRefused);
    } else {
      EXPECT_EQ(os.output, "");
      EXPECT_FALSE(rt.stopped());
    }
    EXPECT_EQ(os.calls, 0);  // only the name is looked at
  }
}

}  // namespace
}  // namespace zelk::test
