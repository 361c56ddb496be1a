/*
 * Tests addspec and readlist, which turn filespec text into Spec nodes appended after the sentinel
 * node a SpecList starts with. Each test builds a FaultOs, a Runtime over it and a list, calls one
 * or both functions, then compares usernodes(list), the text FaultOs captured and the run's exit
 * code. Table-driven suites cover the forms a single spec or a list file's lines may take.
 * FaultPlan settings make FaultOs fail or shorten reads, so the error and partial-read paths run
 * too.
 */
#include "filespec/speclist.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "main/run.h"
#include "support/filespecs.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// The argument that names a list file.
std::string listarg(const std::string& path) {
  // readlist takes the argument as typed, leading "@" included; ANameAfterTheFirstAt shows that
  // only the first "@" is dropped.
  std::string arg = "@";
  arg += path;
  return arg;
}

// The exact line addspec writes when a spec with an alternate name holds '*' or '?'; tests expect
// it once for each refused spec.
const std::string kRefused = "addspec: no wildcards allowed with alternate filenames (yet)\n";

// A fresh list holds only the "*" node: empty lumpname, not alternate, included. none() is true
// for it, and usernodes of such a list is empty.
TEST(SpecList, StartsWithTheSentinelAlone) {
  SpecList list;
  ASSERT_EQ(list.nodes.size(), 1u);
  EXPECT_EQ(list.nodes[0].filename, "*");
  EXPECT_TRUE(list.nodes[0].lumpname.empty());
  EXPECT_FALSE(list.nodes[0].alt);
  EXPECT_TRUE(list.nodes[0].include);
  EXPECT_TRUE(list.none());
}

// One addspec input: the spec as typed, the include flag passed in, and the single Spec expected
// after the sentinel.
struct AddCase {
  std::string spec;
  bool include;
  Spec want;
};

// gtest shows each case by its spec text.
void PrintTo(const AddCase& c, std::ostream* o) { *o << c.spec; }

class AddSpec : public testing::TestWithParam<AddCase> {};

// A valid spec adds exactly one node, prints nothing and leaves the exit code at kExitOk.
TEST_P(AddSpec, FillsOneNode) {
  const AddCase& c = GetParam();
  FaultOs os;
  Runtime rt(os);
  SpecList list;
  addspec(rt, c.spec, c.include, list);
  EXPECT_EQ(usernodes(list), std::vector<Spec>{c.want});
  EXPECT_EQ(os.output, "");
  EXPECT_EQ(rt.exitcode(), kExitOk);
}

// The length is 5 + 51 + 4 = 60; it is kept whole, lowered and with '/' swapped for '\' in the
// second name.
const std::string k60 = "Maps/" + std::string(51, 'A') + ".BSP";  // 60 characters

// Without a colon, the first field is the spec lowered (only "A" to "Z") with '\' turned to '/',
// and the second is the spec as typed with '/' turned to '\'. With a colon, the split is at the
// first colon: "a:b:c" gives "a" and "b:c", and "c:\tmp\x.bsp" gives "c". The part after it only
// has '/' swapped, so "Out/Player.MDL" becomes "Out\Player.MDL". Either side may be empty, as ":x"
// and "x:" show. 4095 characters is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddSpec,
    testing::Values(
        AddCase{"maps/e1m1.bsp:e1m1.bsp", true, {"maps/e1m1.bsp", "e1m1.bsp", true, true}},
        AddCase{"MAPS\\E1M1.BSP", true, {"maps/e1m1.bsp", "MAPS\\E1M1.BSP", false, true}},
        AddCase{"maps/*.bsp", false, {"maps/*.bsp", "maps\\*.bsp", false, false}},
        AddCase{"c:\\tmp\\x.bsp", true, {"c", "\\tmp\\x.bsp", true, true}},
        AddCase{"a:b:c", true, {"a", "b:c", true, true}}, AddCase{":x", true, {"", "x", true, true}},
        AddCase{"x:", false, {"x", "", true, false}},
        AddCase{"Progs\\Player.MDL:Out/Player.MDL", true, {"progs/player.mdl", "Out\\Player.MDL", true, true}},
        // Only "A" to "Z" are lowered; blanks stay.
        AddCase{" \xC4Z\t", true, {" \xC4z\t", " \xC4Z\t", false, true}},
        // Nothing is cut: a longer pattern matches no stored name.
        AddCase{k60,
                true,
                {"maps/" + std::string(51, 'a') + ".bsp", "Maps\\" + std::string(51, 'A') + ".BSP", false, true}},
        AddCase{std::string(4095, 'F'), true, {std::string(4095, 'f'), std::string(4095, 'F'), false, true}}));

// 4096 characters is one too many, whether the name is the whole spec or either side of a colon.
// The message quotes the whole spec, nothing is added and the exit code becomes kExitFailed.
TEST(AddSpec, RefusesANameLongerThanAnyPath) {
  const std::string over(4096, 'x');
  for (std::string spec : {over, over + ":b", "a:" + over}) {
    FaultOs os;
    Runtime rt(os);
    SpecList list;
    addspec(rt, spec, true, list);
    EXPECT_TRUE(list.none());
    EXPECT_EQ(os.output, "addspec: " + spec + ": a name holds at most 4095 characters; not used\n");
    EXPECT_EQ(rt.exitcode(), kExitFailed);
  }
}

// A wildcard on either side is refused, even "*:" with an empty alternate. A refusal sets
// kExitFailed but does not stop the run.
TEST(AddSpec, RefusesWildcardsWithAnAlternateName) {
  for (std::string spec : {"maps/*.bsp:x.bsp", "x.bsp:tmp\\?.bsp", "a?:b", "*:"}) {
    SCOPED_TRACE(spec);
    FaultOs os;
    Runtime rt(os);
    SpecList list;
    addspec(rt, spec, true, list);
    EXPECT_TRUE(list.none());
    EXPECT_EQ(os.output, kRefused);
    EXPECT_FALSE(rt.stopped());
    EXPECT_EQ(rt.exitcode(), kExitFailed);
  }
}

// After a refusal, later specs are still added in order. "a" has no case or slash to change, so
// both of its names read "a".
TEST(AddSpec, GoesOnAfterARefusal) {
  FaultOs os;
  Runtime rt(os);
  SpecList list;
  addspec(rt, "a", true, list);
  addspec(rt, "b*:c", true, list);
  addspec(rt, "d:e", false, list);
  EXPECT_EQ(usernodes(list), (std::vector<Spec>{{"a", "a", false, true}, {"d", "e", true, false}}));
  EXPECT_EQ(os.output, kRefused);
}

// what names the case; bytes is the list file's content; refusals counts the kRefused lines the
// output should hold.
struct ListCase {
  const char* what;
  std::string bytes;
  bool include;
  std::vector<Spec> want;
  int refusals = 0;
};

// 1300 lines of 3 bytes make 3900 bytes. With the 195 'b' that follow, the CR lands at offset 4095
// and the LF at 4096.
std::string lines1300() {
  std::string s;
  for (int i = 0; i < 1300; ++i) s += "a\r\n";
  return s;
}

// Returns a with b's elements appended; a is taken by value, so the caller's vector is untouched.
std::vector<Spec> plus(std::vector<Spec> a, const std::vector<Spec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void PrintTo(const ListCase& c, std::ostream* o) { *o << c.what; }

class ReadList : public testing::TestWithParam<ListCase> {};

// Writes bytes to a temporary specs.lst and reads it through the "@" form. The output must be
// exactly refusals copies of kRefused, and no case stops the run.
TEST_P(ReadList, AcceptsTheLinesInOrder) {
  const ListCase& c = GetParam();
  TempDir dir;
  writefile(dir / "specs.lst", c.bytes);
  FaultOs os;
  Runtime rt(os);
  SpecList list;
  readlist(rt, listarg(dir / "specs.lst"), c.include, list);
  EXPECT_EQ(usernodes(list), c.want);
  std::string refused;
  for (int i = 0; i < c.refusals; ++i) refused += kRefused;
  EXPECT_EQ(os.output, refused);
  EXPECT_FALSE(rt.stopped());
}

// The length is 200 + 1 + 100 = 301 characters, split at the colon into a 200-character and a
// 100-character name.
const std::string kLong = std::string(200, 'a') + ":" + std::string(100, 'b');  // 301 characters

// CR, LF and CR LF each end a line, and empty lines yield nothing. "b\r\r\n" gives "b" and then an
// empty line. Only a '#' in the first column marks a comment. One leading '!' flips the include
// flag for its line: "!!x" gives "!x" excluded, and "!b" after include false gives included. "@"
// and "-" lines are plain names. Byte 0x1a ends the file even mid-line. The banner line of a
// names-only listing yields no node.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadList,
    testing::Values(
        ListCase{"crlf", "a\r\nB\r\n", true, {plain("a"), {"b", "B", false, true}}},
        ListCase{"cr alone", "a\rb", true, {plain("a"), plain("b")}},
        ListCase{"lf alone", "a\nb\n", true, {plain("a"), plain("b")}},
        ListCase{"every kind in one file",
                 "a\r\n\nb\r\r\nc\nd\re",
                 true,
                 {plain("a"), plain("b"), plain("c"), plain("d"), plain("e")}},
        ListCase{"empty lines skipped", "\r\n\r\na\r\n\r\n\rb\r\n", true, {plain("a"), plain("b")}},
        ListCase{"no last line end", "a\r\nb", true, {plain("a"), plain("b")}}, ListCase{"empty file", "", true, {}},
        ListCase{"comments", "#c\r\n # not\r\nx#\r\n", true, {plain(" # not"), plain("x#")}},
        ListCase{"blanks kept", "  maps/x.bsp \t\r\n", true, {{"  maps/x.bsp \t", "  maps\\x.bsp \t", false, true}}},
        ListCase{"inversion",
                 "!#x\r\n!!x\r\n!\r\ny\r\n",
                 true,
                 {plain("#x", false), plain("!x", false), plain("", false), plain("y")}},
        ListCase{"inversion after -x", "a\r\n!b\r\n", false, {plain("a", false), plain("b", true)}},
        ListCase{"no switches or nested lists",
                 "@more.lst\r\n-x\r\n-?\r\n",
                 true,
                 {plain("@more.lst"), plain("-x"), plain("-?")}},
        ListCase{"alternate names",
                 "maps/a.bsp:x.bsp\r\n!b:c\r\n",
                 true,
                 {{"maps/a.bsp", "x.bsp", true, true}, {"b", "c", true, false}}},
        ListCase{"refused line, the rest goes on", "a*:b\r\n!c?:d\r\ne\r\n", true, {plain("e")}, 2},
        ListCase{"0x1a ends the file", "a\r\nb\x1a\r\nc\r\n", true, {plain("a"), plain("b")}},
        ListCase{"0x1a after a line end",
                 "a\r\n\x1a"
                 "b",
                 true,
                 {plain("a")}},
        // Nothing of a long line is cut.
        ListCase{"long line",
                 kLong + "\r\nnext",
                 true,
                 {{std::string(200, 'a'), std::string(100, 'b'), true, true}, plain("next")}},
        // A CR LF that straddles two reads.
        ListCase{"line end across reads", lines1300() + std::string(195, 'b') + "\r\nc", true,
                 plus(std::vector<Spec>(1300, plain("a")), {plain(std::string(195, 'b')), plain("c")})},
        ListCase{"names-only listing",
                 std::string(kBanner) + "\n\nmaps/e1m1.bsp\nprogs/player.mdl\n",
                 true,
                 {{"maps/e1m1.bsp", "maps\\e1m1.bsp", false, true},
                  {"progs/player.mdl", "progs\\player.mdl", false, true}}}),
    [](const testing::TestParamInfo<ListCase>& info) {
      // Test names may hold only letters, digits and '_', so "cr alone" becomes "cr_alone".
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The longest line a filespec can take is "!", a name, ":" and a path; a
// longer one is refused whole, and the lines after it are read as ever.
TEST(ReadList, ALineLongerThanAnyFilespecIsRefused) {
  TempDir dir;
  const std::string longest = "!" + std::string(4095, 'a') + ":" + std::string(4095, 'b');
  writefile(dir / "specs.lst", "x\n" + longest + "\n" + longest + "c\r\ny");
  FaultOs os;
  Runtime rt(os);
  SpecList list;
  readlist(rt, listarg(dir / "specs.lst"), true, list);
  EXPECT_EQ(usernodes(list),
            (std::vector<Spec>{plain("x"), {std::string(4095, 'a'), std::string(4095, 'b'), true, false}, plain("y")}));
  EXPECT_EQ(os.output, "parse: " + (dir / "specs.lst") + " line 3 holds more than 8192 characters; not used\n");
  EXPECT_EQ(rt.exitcode(), kExitFailed);
}

// The file on disk is "@x.lst", and "@@x.lst" reaches it because only one "@" is stripped.
TEST(ReadList, ANameAfterTheFirstAt) {
  TempDir dir(true);
  writefile("@x.lst", "y\n");
  FaultOs os;
  Runtime rt(os);
  SpecList list;
  readlist(rt, "@@x.lst", true, list);
  EXPECT_EQ(usernodes(list), std::vector<Spec>{plain("y")});
}

// The list's lines land after nodes already present, and a later addspec lands after them.
TEST(ReadList, AppendsAfterWhatIsThere) {
  TempDir dir;
  writefile(dir / "specs.lst", "b\n");
  FaultOs os;
  Runtime rt(os);
  SpecList list;
  addspec(rt, "a", true, list);
  readlist(rt, listarg(dir / "specs.lst"), true, list);
  addspec(rt, "c", true, list);
  EXPECT_EQ(usernodes(list), (std::vector<Spec>{plain("a"), plain("b"), plain("c")}));
}

// A missing file, a missing directory and a directory itself all give the same message. The run
// goes on, with kExitFailed and no nodes.
TEST(ReadList, AFileThatWillNotOpenIsAFailureThatParsingSurvives) {
  TempDir dir;
  for (std::string name : {dir / "missing.lst", dir / "nodir/x.lst", dir.path()}) {
    SCOPED_TRACE(name);
    FaultOs os;
    Runtime rt(os);
    SpecList list;
    readlist(rt, listarg(name), true, list);
    EXPECT_TRUE(list.none());
    EXPECT_EQ(os.output, "parse: unable to open filespec list file.\n");
    EXPECT_FALSE(rt.stopped());
    EXPECT_EQ(rt.exitcode(), kExitFailed);
  }
}

// Even though the file holds two lines, the failed read adds nothing. It prints the runtime error
// line and sets kShortRead.
TEST(ReadList, AReadErrorEndsTheRun) {
  TempDir dir;
  writefile(dir / "specs.lst", "a\nb\n");
  FaultOs os(FaultPlan{.failcall = 2});  // the open succeeds, the first read fails
  Runtime rt(os);
  SpecList list;
  readlist(rt, listarg(dir / "specs.lst"), true, list);
  EXPECT_TRUE(list.none());
  EXPECT_EQ(os.output, "Runtime error 100 at readlist\n");
  EXPECT_EQ(rt.exitcode(), kShortRead);
}

// From the second call on, every read returns short. fired > 2 proves the reads were cut
// repeatedly, yet all 2000 names arrive, in order.
TEST(ReadList, ShortReadsLoseNothing) {
  TempDir dir;
  std::string bytes;
  std::vector<Spec> want;
  for (int i = 0; i < 2000; ++i) {
    std::string name = "lump" + std::to_string(i);
    bytes += name + "\n";
    want.push_back(plain(name));
  }
  writefile(dir / "specs.lst", bytes);
  FaultOs os(FaultPlan{.failcall = 2, .persist = true, .shortio = true});
  Runtime rt(os);
  SpecList list;
  readlist(rt, listarg(dir / "specs.lst"), true, list);
  EXPECT_GT(os.fired, 2);
  EXPECT_EQ(usernodes(list), want);
  EXPECT_FALSE(rt.stopped());
}

}  // namespace
}  // namespace zelk::test
