#include "filespec/speclist.h"

#include <algorithm>
#include <string>
#include <utility>

namespace zelk {

void addspec(Runtime& rt, std::string_view spec, bool include, SpecList& list) {
  std::string lump(spec), file(spec);
  bool alt = false;
  std::size_t colon = spec.find(':');
  if (colon != std::string_view::npos) {
    if (spec.find_first_of("*?") != std::string_view::npos) {
      rt.fail("addspec: no wildcards allowed with alternate filenames (yet)");
      return;
    }
    lump.assign(spec.substr(0, colon));
    file.assign(spec.substr(colon + 1));
    alt = true;
  }
  if (lump.size() > kMaxPath || file.size() > kMaxPath) {
    rt.fail("addspec: " + std::string(spec) + ": a name holds at most " + num(kMaxPath) + " characters; not used");
    return;
  }
  dospath(file);
  lumppath(lump);
  lowercase(lump);
  SpecNode node;
  node.filename = std::move(file);
  node.lumpname = std::move(lump);
  node.alt = alt;
  node.include = include;
  node.given = std::string(spec);
  list.nodes.push_back(std::move(node));
}

namespace {

// One accepted line of a list file: comments and empty lines are skipped,
// and a "!" in the first column inverts the include value.
void listline(Runtime& rt, std::string_view line, bool include, SpecList& list) {
  if (line.empty() || line[0] == '#') return;
  if (line[0] == '!')
    addspec(rt, line.substr(1), !include, list);
  else
    addspec(rt, line, include, list);
}

// The longest line a filespec can take: "!", a name, ":" and a path.
constexpr std::size_t kMaxLine = 2 * kMaxPath + 2;

// How many lines the text holds at most: one more than its line ends.
std::size_t linesin(std::string_view text) {
  std::size_t ends = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    ends += text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'));
  return ends + 1;
}

}  // namespace

void readlist(Runtime& rt, std::string_view arg, bool include, SpecList& list) {
  std::string_view path = arg;
  if (!path.empty() && path[0] == '@') path.remove_prefix(1);
  int fd = -1;
  if (rt.os.open(path, OpenMode::read, fd) != 0) {
    rt.fail("parse: unable to open filespec list file.");
    return;
  }

  // The file is read whole first, so that the list grows once for all its
  // lines.
  constexpr std::size_t kRead = 65536;
  std::string bytes;
  for (;;) {
    const std::size_t have = bytes.size();
    bytes.resize(have + kRead);
    long got = rt.os.pread(fd, bytes.data() + have, kRead, std::int64_t(have));
    if (got < 0) {
      rt.os.close(fd);
      rt.fatal(kShortRead, "readlist");
      return;
    }
    bytes.resize(have + std::size_t(got));
    if (got == 0) break;
  }
  rt.os.close(fd);  // only read: nothing is lost if the close fails

  // A line ends at LF, at CR LF or at CR alone, in any mix, so that lists
  // written by find, ls or an editor all read line by line. 0x1A ends the
  // file. A line longer than any filespec can be is refused, never cut.
  std::string_view text(bytes);
  text = text.substr(0, text.find('\x1a'));
  const std::size_t want = list.nodes.size() + linesin(text);
  if (want > list.nodes.capacity()) list.nodes.reserve(std::max(want, 2 * list.nodes.capacity()));
  std::int64_t number = 1;  // of the line being read
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = text.substr(at, end - at);
    if (line.size() > kMaxLine)
      rt.fail("parse: " + std::string(path) + " line " + num(number) + " holds more than " + num(kMaxLine) +
              " characters; not used");
    else
      listline(rt, line, include, list);
    if (end == text.size()) break;  // the last line needs no line end
    at = end + 1;
    if (text[end] == '\r' && at < text.size() && text[at] == '\n') ++at;
    ++number;
  }
}

}  // namespace zelk
