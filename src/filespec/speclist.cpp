#include "filespec/speclist.h"

#include <array>
#include <utility>

namespace zelk {

void addspec(Runtime& rt, std::string_view spec, bool include, SpecList& list) {
  Str255 whole(spec);
  Str255 lump = whole, file = whole;
  bool alt = false;
  std::size_t colon = whole.view().find(':');
  if (colon != std::string_view::npos) {
    if (whole.view().find_first_of("*?") != std::string_view::npos) {
      rt.fail("addspec: no wildcards allowed with alternate filenames (yet)");
      return;
    }
    lump.assign(whole.view().substr(0, colon));
    file.assign(whole.view().substr(colon + 1));
    alt = true;
  }
  dospath(file);
  lumppath(lump);
  lowercase(lump);
  SpecNode node;
  node.filename.assign(file.view());
  node.lumpname.assign(lump.view());
  node.alt = alt;
  node.include = include;
  node.given = std::string(spec);
  list.nodes.push_back(std::move(node));
}

namespace {

// One accepted line of a list file: comments and empty lines are skipped,
// and a "!" in the first column inverts the include value.
void listline(Runtime& rt, const Str255& line, bool include, SpecList& list) {
  if (line.empty() || line[0] == '#') return;
  if (line[0] == '!')
    addspec(rt, line.view().substr(1), !include, list);
  else
    addspec(rt, line.view(), include, list);
}

}  // namespace

void readlist(Runtime& rt, std::string_view arg, bool include, SpecList& list) {
  Str255 name(arg);
  std::string_view path = name.view();
  if (!path.empty() && path[0] == '@') path.remove_prefix(1);
  int fd = -1;
  if (rt.os.open(path, OpenMode::read, fd) != 0) {
    rt.fail("parse: unable to open filespec list file.");
    return;
  }

  // A line ends at LF, at CR LF or at CR alone, in any mix, so that lists
  // written by find, ls or an editor all read line by line. 0x1A ends the
  // file. Only the first 255 characters of a line count (Str255 drops the
  // rest).
  std::array<char, 4096> buf;
  std::int64_t off = 0;
  Str255 line;
  bool aftercr = false;  // the byte before was the CR of a line end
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
        listline(rt, line, include, list);
        line.assign("");
        aftercr = c == '\r';
      } else {
        line.push_back(c);
      }
    }
  }
  listline(rt, line, include, list);  // the last line needs no line end
  rt.os.close(fd);  // only read: nothing is lost if the close fails
}

}  // namespace zelk
