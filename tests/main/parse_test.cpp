/*
 * Tests parse, which turns a command line into a Mode, an archive name, Options flags and a
 * SpecList, and also tests usage and addext. Each Table case runs parse in its own temporary
 * directory, optionally with a specs.lst written first, then checks the mode, the exit code, the
 * captured output lines and the spec nodes. Archive and flags are checked only when a mode came
 * back. Separate tests make FaultOs fail a list read or feed pager keys, to reach the fatal-read
 * and Ctrl-C paths.
 */
#include "main/parse.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "main/version.h"
#include "support/filespecs.h"
#include "support/helpscreen.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// The flags that are set, by their switch letters.
std::string flagsof(const Options& o) {
  // Letters come out in the fixed order o v f i q b j d whatever the argument order, so setting
  // every flag always yields "ovfiqbjd".
  std::string s;
  if (o.override) s += 'o';
  if (o.verbose) s += 'v';
  if (o.force) s += 'f';
  if (o.interactive) s += 'i';
  if (o.query) s += 'q';
  if (o.backup) s += 'b';
  if (o.justnames) s += 'j';
  if (o.debug) s += 'd';
  return s;
}

// Each expected line is followed by "\n", matching how FaultOs captures output.
std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// archive and flags are compared only when the mode is not Mode::none; specs are always compared.
struct ParseCase {
  const char* what;
  std::vector<std::string> args;
  Mode mode;
  int exitcode;
  std::vector<std::string> output;
  std::string archive = "";
  std::vector<Spec> specs = {};
  std::string flags = "";
  std::string listfile = "";  // written as specs.lst in the run's directory first
};

void PrintTo(const ParseCase& c, std::ostream* o) { *o << c.what; }

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, Table) {
  const ParseCase& c = GetParam();
  TempDir dir(true);
  if (!c.listfile.empty()) writefile("specs.lst", c.listfile);
  FaultOs os;
  Runtime rt(os);
  // The debug flag, the archive "old" and an extra node are planted so that the expectations prove
  // parse resets all three.
  rt.opt.debug = true;  // parse starts from cleared options and a fresh list
  std::string archive("old");
  SpecList specs;
  specs.nodes.push_back(SpecNode{});
  Mode mode = parse(rt, c.args, archive, specs);
  EXPECT_EQ(mode, c.mode);
  EXPECT_EQ(rt.exitcode(), c.exitcode);
  // Every case that returns Mode::none also stops the run, including help and --version, which
  // exit with kExitOk.
  EXPECT_EQ(rt.stopped(), mode == Mode::none);
  EXPECT_EQ(os.output, crlf(c.output));
  if (mode != Mode::none) {
    EXPECT_EQ(archive, c.archive);
    EXPECT_EQ(flagsof(rt.opt), c.flags);
  }
  // The planted extra node is gone, and the list still starts with its "*" sentinel.
  EXPECT_EQ(usernodes(specs), c.specs);
  ASSERT_FALSE(specs.nodes.empty());
  EXPECT_EQ(specs.nodes[0].filename, "*");
}

const std::string kLongArg = std::string(300, 'g');
// The length is 4091 + 4 = 4095, and the name already has a dot, so addext leaves it as is.
const std::string kLongestArg = std::string(4091, 'g') + ".pak";  // 4095 characters
// The file holds one comment, one included spec and one spec excluded by '!'.
const std::string kList = "# a comment\nmaps/a.bsp\n!maps/b.bsp\n";

// Only a switch's second character counts, so "-list" is list and "-lv" sets no 'v'. Each -x or -X
// flips include for the specs after it, and for the lines of a list file read after it. A list
// file that fails to open or a refused wildcard costs kExitFailed, but parsing goes on. The first
// bad argument ends the parse with kExitUsage, keeping the specs gathered so far. Help, --version
// or an error, whichever comes first, decides the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parse,
    testing::Values(
        ParseCase{"no arguments", {}, Mode::none, kExitOk, {"Type `zelk -?` for help."}},
        ParseCase{"only empty arguments", {"", ""}, Mode::none, kExitOk, {"Type `zelk -?` for help."}},
        ParseCase{"empty arguments ignored", {"", "game", "", "-l", ""}, Mode::list, kExitOk, {}, "game.pak"},
        // Modes and the archive name.
        ParseCase{"list", {"game", "-l"}, Mode::list, kExitOk, {}, "game.pak"},
        ParseCase{"extract", {"-e", "game.pak"}, Mode::extract, kExitOk, {}, "game.pak"},
        ParseCase{"add", {"x", "-A"}, Mode::add, kExitOk, {}, "x.pak"},
        ParseCase{"remove", {"x", "-r"}, Mode::remove, kExitOk, {}, "x.pak"},
        ParseCase{"rename", {"x", "-N"}, Mode::rename, kExitOk, {}, "x.pak"},
        ParseCase{"upper case switch", {"GAME.PAK", "-L"}, Mode::list, kExitOk, {}, "GAME.PAK"},
        ParseCase{"only the second character counts", {"g", "-list"}, Mode::list, kExitOk, {}, "g.pak"},
        ParseCase{"-lv is list alone", {"g", "-lv"}, Mode::list, kExitOk, {}, "g.pak"},
        ParseCase{"dot in the directory part", {"..\\game", "-l"}, Mode::list, kExitOk, {}, "..\\game"},
        ParseCase{"slash is a plain argument", {"-l", "/?"}, Mode::list, kExitOk, {}, "/?.pak"},
        ParseCase{"a long name, whole", {kLongArg, "-l"}, Mode::list, kExitOk, {}, kLongArg + ".pak"},
        ParseCase{"a name as long as a path can be", {kLongestArg, "-l"}, Mode::list, kExitOk, {}, kLongestArg},
        ParseCase{"a name longer than any path is refused",
                  {kLongestArg + "x", "-l"},
                  Mode::none,
                  kExitFailed,
                  {"parse: " + kLongestArg + "x: an archive name holds at most 4095 characters"}},
        // Flags.
        ParseCase{"every flag",
                  {"-o", "-V", "-f", "-i", "g", "-q", "-b", "-j", "-d", "-l"},
                  Mode::list,
                  kExitOk,
                  {},
                  "g.pak",
                  {},
                  "ovfiqbjd"},
        ParseCase{"flags repeat", {"-v", "-vv", "g", "-l", "-Verbose"}, Mode::list, kExitOk, {}, "g.pak", {}, "v"},
        // Filespecs and -x.
        ParseCase{"filespecs",
                  {"g.pak", "-e", "maps/*.bsp", "A:B", "g.pak"},
                  Mode::extract,
                  kExitOk,
                  {},
                  "g.pak",
                  {{"maps/*.bsp", "maps\\*.bsp", false, true}, {"a", "B", true, true}, plain("g.pak")}},
        ParseCase{"-x toggles",
                  {"g.pak", "-r", "*", "-x", "maps/*", "-X", "a"},
                  Mode::remove,
                  kExitOk,
                  {},
                  "g.pak",
                  {plain("*"), {"maps/*", "maps\\*", false, false}, plain("a")}},
        ParseCase{"list file in place",
                  {"@specs.lst", "game.pak", "-e", "c"},
                  Mode::extract,
                  kExitOk,
                  {},
                  "game.pak",
                  {{"maps/a.bsp", "maps\\a.bsp", false, true}, {"maps/b.bsp", "maps\\b.bsp", false, false}, plain("c")},
                  "",
                  kList},
        ParseCase{"list file after -x",
                  {"g", "-x", "@specs.lst", "-l", "-x", "c"},
                  Mode::list,
                  kExitOk,
                  {},
                  "g.pak",
                  {{"maps/a.bsp", "maps\\a.bsp", false, false}, {"maps/b.bsp", "maps\\b.bsp", false, true}, plain("c")},
                  "",
                  kList},
        ParseCase{"list file name after the first at",
                  {"g", "-l", "@@specs.lst"},
                  Mode::list,
                  kExitFailed,
                  {"parse: unable to open filespec list file."},
                  "g.pak"},
        ParseCase{"missing list file",
                  {"@nothere.lst", "g", "-l", "x"},
                  Mode::list,
                  kExitFailed,
                  {"parse: unable to open filespec list file."},
                  "g.pak",
                  {plain("x")}},
        ParseCase{"wildcard refusal",
                  {"g", "-e", "a*:b", "c"},
                  Mode::extract,
                  kExitFailed,
                  {"addspec: no wildcards allowed with alternate filenames (yet)"},
                  "g.pak",
                  {plain("c")}},
        // Errors: the first offending argument ends the parse.
        ParseCase{"bad parameter", {"g", "-l", "-"}, Mode::none, kExitUsage, {"parse: bad parameter -"}},
        ParseCase{"mode twice", {"g", "-l", "-l"}, Mode::none, kExitUsage, {"parse: mode already set -l"}},
        ParseCase{"another mode", {"-l", "-E", "g"}, Mode::none, kExitUsage, {"parse: mode already set -E"}},
        ParseCase{"-u", {"g", "-u"}, Mode::none, kExitUsage, {"parse: unknown parameter -u"}},
        ParseCase{"-c", {"-c", "g", "-l"}, Mode::none, kExitUsage, {"parse: unknown parameter -c"}},
        ParseCase{"--", {"--"}, Mode::none, kExitUsage, {"parse: unknown parameter --"}},
        ParseCase{"another long option",
                  {"g", "-l", "--verbose"},
                  Mode::none,
                  kExitUsage,
                  {"parse: unknown parameter --verbose"}},
        ParseCase{"--HELP is no long option", {"--HELP"}, Mode::none, kExitUsage, {"parse: unknown parameter --HELP"}},
        ParseCase{"not a letter", {"-1x"}, Mode::none, kExitUsage, {"parse: unknown parameter -1x"}},
        ParseCase{"an argument shown whole",
                  {"-" + kLongArg},
                  Mode::none,
                  kExitUsage,
                  {"parse: unknown parameter -" + kLongArg}},
        ParseCase{"bare at", {"g", "@", "-l"}, Mode::none, kExitUsage, {"parse: no file specified @"}},
        ParseCase{"no mode before no archive", {"-v"}, Mode::none, kExitUsage, {"parse: no operating mode specified"}},
        ParseCase{"no mode",
                  {"g.pak", "x"},
                  Mode::none,
                  kExitUsage,
                  {"parse: no operating mode specified"},
                  "",
                  {plain("x")}},
        ParseCase{"no archive", {"-l"}, Mode::none, kExitUsage, {"parse: no .PAK file specified"}},
        ParseCase{"no archive but a list",
                  {"@specs.lst", "-l"},
                  Mode::none,
                  kExitUsage,
                  {"parse: no .PAK file specified"},
                  "",
                  {{"maps/a.bsp", "maps\\a.bsp", false, true}, {"maps/b.bsp", "maps\\b.bsp", false, false}},
                  "",
                  kList},
        ParseCase{"list read before the error",
                  {"@specs.lst", "-z", "g", "-l"},
                  Mode::none,
                  kExitUsage,
                  {"parse: unknown parameter -z"},
                  "",
                  {{"maps/a.bsp", "maps\\a.bsp", false, true}, {"maps/b.bsp", "maps\\b.bsp", false, false}},
                  "",
                  kList},
        ParseCase{"error before help", {"-z", "-?"}, Mode::none, kExitUsage, {"parse: unknown parameter -z"}},
        // Help: no terminal, so the pager goes on.
        ParseCase{"help", {"-?"}, Mode::none, kExitOk, kHelpScreen},
        ParseCase{"help before an error", {"-?", "-z"}, Mode::none, kExitOk, kHelpScreen},
        ParseCase{"--help", {"--help"}, Mode::none, kExitOk, kHelpScreen},
        ParseCase{"--version", {"--version"}, Mode::none, kExitOk, {std::string("zelk ") + kVersion}},
        ParseCase{"--version where it stands",
                  {"g.pak", "-l", "--version", "-z"},
                  Mode::none,
                  kExitOk,
                  {std::string("zelk ") + kVersion},
                  "g.pak"},
        ParseCase{
            "an error before --version", {"-z", "--version"}, Mode::none, kExitUsage, {"parse: unknown parameter -z"}},
        ParseCase{"--help after a whole command line",
                  {"g.pak", "-l", "--help", "-z"},
                  Mode::none,
                  kExitOk,
                  kHelpScreen,
                  "g.pak"},
        ParseCase{"help after a whole command line",
                  {"g.pak", "-e", "x", "-?help"},
                  Mode::none,
                  kExitOk,
                  kHelpScreen,
                  "",
                  {plain("x")}}),
    [](const testing::TestParamInfo<ParseCase>& info) {
      // "no mode" becomes "no_mode", since test names may hold only letters, digits and '_'.
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// A failed read inside a list file is fatal. The unknown "-u" after it is never reported, and the
// exit code is kShortRead rather than kExitUsage.
TEST(Parse, AReadErrorInAListFileEndsTheRun) {
  TempDir dir(true);
  writefile("specs.lst", "a\n");
  FaultOs os(FaultPlan{.failcall = 2});  // the list file's first read
  Runtime rt(os);
  std::string archive;
  SpecList specs;
  EXPECT_EQ(parse(rt, {"@specs.lst", "-u", "g", "-l"}, archive, specs), Mode::none);
  EXPECT_EQ(os.output, "Runtime error 100 at readlist\n");
  EXPECT_EQ(rt.exitcode(), kShortRead);
}

// Any key, including kUnknownKey and kNoTerminal, lets the pager print the whole help screen.
// Exactly one key is taken, so 'y' stays queued.
TEST(Usage, ThePagerTakesAnyKey) {
  for (int key : {int('x'), int('\r'), kUnknownKey, kNoTerminal}) {
    SCOPED_TRACE(key);
    FaultOs os;
    os.keys = {key, 'y'};
    Runtime rt(os);
    usage(rt);
    EXPECT_EQ(os.output, crlf(kHelpScreen));
    EXPECT_EQ(os.keys.size(), 1u);  // one key read, no more
    EXPECT_EQ(rt.exitcode(), kExitOk);
  }
}

// kBreak at the first pause leaves only the first kHelpFirstPage lines printed, sets kExitBreak
// and makes parse return Mode::none.
TEST(Usage, CtrlCAtThePagerEndsTheRun) {
  FaultOs os;
  os.keys = {kBreak};
  Runtime rt(os);
  std::string archive;
  SpecList specs;
  EXPECT_EQ(parse(rt, {"-?"}, archive, specs), Mode::none);
  EXPECT_EQ(os.output, crlf(std::vector<std::string>(kHelpScreen.begin(), kHelpScreen.begin() + kHelpFirstPage)));
  EXPECT_EQ(rt.exitcode(), kExitBreak);
}

struct ExtCase {
  std::string name, want;
};

// A dot anywhere, even in a directory part such as "c:\q.d\game", keeps the name unchanged, and a
// trailing dot counts. Otherwise lowercase ".pak" is appended, and names of 251 or 252 characters
// are never cut.
TEST(AddExt, AddsPakOnlyWithoutADot) {
  const ExtCase cases[] = {
      {"game", "game.pak"},
      {"GAME", "GAME.pak"},
      {"game.", "game."},
      {"GAME.PAK", "GAME.PAK"},
      {"..\\game", "..\\game"},
      {"c:\\q.d\\game", "c:\\q.d\\game"},
      {"c:/quake/game", "c:/quake/game.pak"},
      {std::string(251, 'n'), std::string(251, 'n') + ".pak"},
      {std::string(252, 'n'), std::string(252, 'n') + ".pak"},  // never cut
  };
  for (const ExtCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(addext(c.name), c.want);
  }
}

}  // namespace
}  // namespace zelk::test
