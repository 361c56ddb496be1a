#include "filespec/speclist.h"

#include <array>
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
void listline(Runtime& rt, const std::string& line, bool include, SpecList& list) {
  if (line.empty() || line[0] == '#') return;
  if (line[0] == '!')
    addspec(rt, std::string_view(line).substr(1), !include, list);
  else
    addspec(rt, line, include, list);
}

// The longest line a filespec can take: "!", a name, ":" and a path.
constexpr std::size_t kMaxLine = 2 * kMaxPath + 2;

// Takes one line that has ended, and starts the next.
void endline(Runtime& rt, std::string_view file, std::int64_t number, std::string& line, bool& overlong, bool include,
             SpecList& list) {
  if (overlong)
    rt.fail("parse: " + std::string(file) + " line " + num(number) + " holds more than " + num(kMaxLine) +
            " characters; not used");
  else
    listline(rt, line, include, list);
  line.clear();
  overlong = false;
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

  // A line ends at LF, at CR LF or at CR alone, in any mix, so that lists
  // written by find, ls or an editor all read line by line. 0x1A ends the
  // file. A line longer than any filespec can be is refused, never cut.
  std::array<char, 4096> buf;
  std::int64_t off = 0;
  std::string line;
  std::int64_t number = 1;  // of the line being read
  bool overlong = false;    // the line has grown past kMaxLine
  bool aftercr = false;     // the byte before was the CR of a line end
  bool ended = false;
  while (!ended) {
    long got = rt.os.pread(fd, buf.data(), buf.size(), off);
    if (got < 0) {
      rt.os.close(fd);
      rt.fatal(kShortRead, "readlist");
      return;
    }
    if (got == 0) break;
    off += got;
    for (long i = 0; i < got && !ended; ++i) {
      char c = buf[std::size_t(i)];
      bool lf = aftercr && c == '\n';
      aftercr = false;
      if (lf) continue;
      if (c == '\x1a') {
        ended = true;
      } else if (c == '\r' || c == '\n') {
        endline(rt, path, number++, line, overlong, include, list);
        aftercr = c == '\r';
      } else if (line.size() < kMaxLine) {
        line.push_back(c);
      } else {
        overlong = true;
      }
    }
  }
  endline(rt, path, number, line, overlong, include, list);  // the last line needs no line end
  rt.os.close(fd);                                           // only read: nothing is lost if the close fails
}

}  // namespace zelk
