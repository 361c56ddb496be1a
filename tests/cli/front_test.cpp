// The command line of the built binary: hint, parse errors, list files and
// the help screen with its pager, on a terminal, redirected and with none.
#include <gtest/gtest.h>

#include <termios.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/harness.h"
#include "main/run.h"
#include "main/version.h"
#include "support/helpscreen.h"
#include "support/support.h"

namespace zelk::test {
namespace {

// Everything a run writes: the banner, an empty line, then these lines.
std::string screen(const std::vector<std::string>& lines) {
  std::string s = std::string(kBanner) + "\n\n";
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

const std::vector<std::string> kPage1(kHelpScreen.begin(), kHelpScreen.begin() + kHelpFirstPage);

std::vector<std::string> help() { return kHelpScreen; }

TEST(Front, NoArgumentsGivesTheHint) {
  TempDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
    Result r = runzelk(dir.path(), args);
    EXPECT_EQ(r.output, screen({"Type `zelk -?` for help."}));
    EXPECT_EQ(r.exitcode, 0);
  }
}

struct ErrorCase {
  std::vector<std::string> args;
  std::string line;
};

class ParseError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseError, OneLineAfterTheBannerAndExitCode1) {
  TempDir dir;
  Result r = runzelk(dir.path(), GetParam().args);
  EXPECT_EQ(r.output, screen({GetParam().line}));
  EXPECT_EQ(r.exitcode, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseError,
                         testing::Values(ErrorCase{{"game.pak", "-"}, "parse: bad parameter -"},
                                         ErrorCase{{"game.pak", "-l", "-l"}, "parse: mode already set -l"},
                                         ErrorCase{{"game.pak", "-l", "-E"}, "parse: mode already set -E"},
                                         ErrorCase{{"game.pak", "-u"}, "parse: unknown parameter -u"},
                                         ErrorCase{{"-c", "game.pak", "-a"}, "parse: unknown parameter -c"},
                                         ErrorCase{{"--"}, "parse: unknown parameter --"},
                                         ErrorCase{{"-z", "-?"}, "parse: unknown parameter -z"},
                                         ErrorCase{{"game.pak", "@", "-l"}, "parse: no file specified @"},
                                         ErrorCase{{"-v"}, "parse: no operating mode specified"},
                                         ErrorCase{{"game.pak", "x"}, "parse: no operating mode specified"},
                                         ErrorCase{{"-l", "-v"}, "parse: no .PAK file specified"}));

// The list file is read where it stands, its "!" lines and refused lines
// included, and -x is a switch wherever it comes; the include values that
// -x and "!" give are checked by the parser's unit tests with this list.
TEST(Front, ListFilesAndXBeforeAnError) {
  TempDir dir;
  writefile(dir / "specs.lst", "# names\nmaps/a.bsp\n!maps/b.bsp\nmaps/*.bsp:x\n!-x\n");
  Result r = runzelk(dir.path(), {"-x", "@specs.lst", "-X", "@missing.lst", "game.pak", "-x"});
  EXPECT_EQ(r.output, screen({"addspec: no wildcards allowed with alternate filenames (yet)",
                              "parse: unable to open filespec list file.", "parse: no operating mode specified"}));
  EXPECT_EQ(r.exitcode, 1);
}

// A list file that does not open is a failure: the run goes on, and ends
// with exit code 2 whatever the operation then says.
TEST(Front, AMissingListFileEndsWithExitCode2) {
  TempDir dir;
  Result r = runzelk(dir.path(), {"game.pak", "-l", "@missing.lst"});
  std::vector<std::string> got = lines(r.output);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "parse: unable to open filespec list file.");
  EXPECT_EQ(r.output.substr(0, std::string(kBanner).size() + 2), std::string(kBanner) + "\n\n");
  EXPECT_EQ(r.exitcode, 2);
}

TEST(Front, HelpWithNoTerminalGoesOnWithoutWaiting) {
  TempDir dir;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-?"}, std::vector<std::string>{"--help"}, std::vector<std::string>{"-?", "-z"},
        std::vector<std::string>{"game.pak", "-l", "maps/*", "-?"}}) {
    Result r = runzelk(dir.path(), args);
    EXPECT_EQ(r.output, screen(help()));
    EXPECT_EQ(r.exitcode, 0);
  }
}

TEST(Front, VersionAfterTheBanner) {
  TempDir dir;
  Result r = runzelk(dir.path(), {"--version"});
  EXPECT_EQ(r.output, screen({std::string("zelk ") + kVersion}));
  EXPECT_EQ(r.exitcode, 0);
}

class HelpKey : public testing::TestWithParam<std::string> {};

// Any key turns the page, an escape sequence too.
TEST_P(HelpKey, TurnsThePage) {
  TempDir dir;
  Result r = runpty(dir.path(), {"-?"}, {{"Press any key for next page\n", GetParam()}});
  EXPECT_EQ(r.output, screen(help()));
  EXPECT_EQ(r.exitcode, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpKey, testing::Values("x", " ", "\r", "\x1b[A", "\x1bOP"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return "key" + std::to_string(info.index);
                         });

// Nothing of the second page shows before a key: Ctrl-C at the pager ends
// the run right there.
TEST(Front, CtrlCAtThePager) {
  TempDir dir;
  Result r = runpty(dir.path(), {"-?"}, {{"Press any key for next page\n", "\x03"}});
  EXPECT_EQ(r.output, screen(kPage1));
  EXPECT_EQ(r.exitcode, 255);
}

// On a terminal as a shell leaves it, the terminal itself returns the
// carriage: zelk writes LF alone, and the wait for a key leaves the
// terminal's output processing on, so each LF still starts a new line at the
// left margin.
TEST(Front, ATerminalKeepsItsOwnLineEnds) {
  TempDir dir;
  std::string want = screen(help());
  std::string shown;
  for (char c : want) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Result r = runpty(dir.path(), {"-?"}, {{"Press any key for next page\r\n", "x"}}, "", true);
  EXPECT_EQ(r.output, shown);
  EXPECT_EQ(r.exitcode, 0);
  ASSERT_EQ(r.oflags.size(), 1u);
  EXPECT_TRUE(r.oflags[0] & OPOST);
  EXPECT_TRUE(r.oflags[0] & ONLCR);
}

TEST(Front, HelpRedirectedToAFileStillWaitsForTheKeyboard) {
  TempDir dir;
  Result r = runpty(dir.path(), {"-?"}, {{"", "x"}}, dir / "out.txt");
  EXPECT_EQ(r.output, "");  // nothing on the screen
  EXPECT_EQ(readfile(dir / "out.txt"), screen(help()));
  EXPECT_EQ(r.exitcode, 0);

  // Ctrl-C (typed again after a pause, should the first come before the
  // wait began) leaves the file with the first page only.
  Result stopped = runpty(dir.path(), {"-?"}, {{"", "\x03"}, {"", "\x03"}, {"", "\x03"}}, dir / "out2.txt");
  EXPECT_EQ(readfile(dir / "out2.txt"), screen(kPage1));
  EXPECT_EQ(stopped.exitcode, 255);
}

}  // namespace
}  // namespace zelk::test
