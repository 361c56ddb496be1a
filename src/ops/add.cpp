#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "ops/ops.h"
#include "ops/scan.h"
#include "ops/update.h"
#include "pak/change.h"
#include "pak/guard.h"

namespace zelk {

namespace {

// What keeps a file out of the archive whatever the archive holds.
enum class Screen { pass, archive, badname };

// A stored name ends at a blank, CR or LF: a name holding one would read back cut.
bool badname(const PakEntry& e) {
  for (std::uint8_t c : e.name) {
    if (c == 0) break;
    if (c == ' ' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// The whole name as it would be stored, with CR and LF shown so that the
// message stays one line.
std::string fullname(const PakEntry& e) {
  std::string s;
  for (std::uint8_t c : e.name) {
    if (c == 0) break;
    if (c == '\r') s += "^M";
    else if (c == '\n') s += "^J";
    else s += char(c);
  }
  return s;
}

std::vector<Screen> screen(Runtime& rt, const File& pak, const DirList& fresh) {
  FileId self;
  bool known = rt.os.identity(pak.fd, self);
  std::vector<Screen> out;
  out.reserve(fresh.size());
  for (const DirNode& n : fresh) {
    FileId id;
    if (known && rt.os.identity(n.filename.view(), id) && id == self) out.push_back(Screen::archive);
    else if (badname(n.entry)) out.push_back(Screen::badname);
    else out.push_back(Screen::pass);
  }
  return out;
}

// Offsets and sizes are signed 32-bit: no byte of the archive, its directory
// included, may lie past 2,147,483,647. A size below 0 is a file too large
// for any lump.
bool appendfits(std::int64_t dataend, std::int64_t entries, std::int64_t size) {
  return size >= 0 && dataend + size + kEntrySize * (entries + 1) <= kMaxOffset;
}
bool replacefits(std::int64_t dataend, std::int64_t entries, std::int64_t size, std::int64_t oldsize) {
  return size >= 0 && dataend + std::max<std::int64_t>(size - oldsize, 0) + kEntrySize * entries <= kMaxOffset;
}

// The first node of each stored name in list order: what findentry gives,
// without a walk of the whole list for every file. Nodes only ever join the
// directory at its end here, so the first of a name stays the first.
class Index {
 public:
  explicit Index(DirList& nodes) {
    first_.reserve(nodes.size() * 2);
    for (DirNode& n : nodes) add(n);
  }
  void add(DirNode& n) { first_.emplace(entryname(n.entry).str(), &n); }
  DirNode* find(std::string_view name) const {
    auto it = first_.find(shown(name));
    return it == first_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string, DirNode*> first_;
};

// The most the archive can grow to in this run: the loop below with every
// existing lump replaced, as no answer at the prompt can make it larger.
// staged: the new data of those replacements, which waits behind it.
std::int64_t peak(const Change& ch, const DirList& fresh, const std::vector<Screen>& screens, std::int64_t& staged) {
  staged = 0;
  std::unordered_map<std::string, std::int64_t> sizes;
  for (const DirNode& n : ch.dir.nodes) sizes.emplace(entryname(n.entry).str(), n.entry.size);
  std::int64_t end = ch.dataend, entries = std::int64_t(ch.dir.nodes.size());
  std::size_t i = 0;
  for (const DirNode& n : fresh) {
    if (screens[i++] != Screen::pass) continue;
    std::string name = entryname(n.entry).str();
    std::int64_t size = n.entry.size;
    auto it = sizes.find(name);
    if (it == sizes.end()) {
      if (entries >= std::int64_t(kMaxEntries) || !appendfits(end, entries, size)) continue;
      end += size;
      ++entries;
      sizes.emplace(name, size);
    } else if (replacefits(end, entries, size, it->second)) {
      end += std::max<std::int64_t>(size - it->second, 0);
      staged += size;
      it->second = size;
    }
  }
  return end + kEntrySize * entries;
}

enum class Answer { replace, skip, stop };

// The update prompt and its answers; clears interactive after "a" and "s".
Answer ask(Runtime& rt, const std::string& name, bool& skipall) {
  rt.text("update: update lump " + name + "? [ynasq]");
  int k = rt.key();
  if (rt.stopped()) return Answer::stop;  // Ctrl-C at the prompt
  char typed = k > 0 && k < 256 ? char(k) : 0;
  char c = typed >= 'A' && typed <= 'Z' ? char(typed + 32) : typed;
  Answer a = Answer::skip;
  char echo = 'n';
  switch (c) {
    case 'y':
      a = Answer::replace;
      echo = typed;
      break;
    case 'a':
      a = Answer::replace;
      rt.opt.interactive = false;
      echo = typed;
      break;
    case 's':
      skipall = true;
      rt.opt.interactive = false;
      if (rt.opt.verbose) rt.say("update: skipping " + name);
      echo = typed;
      break;
    case 'q':
      rt.halt(kExitQuit);  // the line stays unfinished
      return Answer::stop;
    default:
      break;  // n, any other key, and no terminal to ask
  }
  rt.say(std::string(1, echo));
  return a;
}

}  // namespace

void add(Runtime& rt, std::string_view archive, const SpecList& specs) {
  if (!safety(rt, archive)) return;
  bool skipall = false;

  if (rt.os.search(archive, Filter::any).empty()) {
    // Made only where no file is: another run may make it at the same time.
    // Locked until its header and its name are on the disk.
    File created;
    int err = rt.os.open(archive, OpenMode::fresh, created.fd);
    if (err == 0) {
      rt.os.lock(created.fd, true);
      writehdr(rt, created);
      if (!rt.stopped() && (rt.os.sync(created.fd) != 0 || !rt.os.syncdir(archive))) rt.fatal(kShortWrite, "add");
      close(rt, created, "add");
      if (rt.stopped()) return;
    } else if (rt.os.search(archive, Filter::any).empty()) {
      rt.fatal(err, "add");
      return;
    }
  }

  File pak;
  if (!open(rt, pak, archive, OpenMode::readwrite)) {
    close(rt, pak, "add");
    return;
  }
  DirList fresh = scanfiles(rt, specs);
  Directory dir;
  readdir(rt, pak, dir);
  Change ch(rt, pak, dir);
  if (rt.stopped() || !cutdir(ch)) {
    finish(ch);
    return;
  }

  // Make room for the largest archive this run can make before a byte moves,
  // so that a full disk stops it while the archive is as it was.
  std::vector<Screen> screens = screen(rt, pak, fresh);
  std::int64_t staged = 0;
  std::int64_t total = peak(ch, fresh, screens, staged);
  if (!reserve(ch, total, staged)) {
    if (!ch.journal.failed && ch.journal.saved)
      rt.fail("add: no room on the disk for an archive of " + num(total) + " bytes; archive not changed");
    ch.cut = false;  // nothing has moved: the stored directory is still in place
    finish(ch);
    return;
  }

  // New nodes join the directory only once their data is in the archive:
  // whatever stops the run, the directory written lists no lump that is not.
  Index index(ch.dir.nodes);
  std::size_t i = 0;
  for (auto it = fresh.begin(); it != fresh.end(); ++i) {
    auto next = std::next(it);
    DirNode& node = *it;
    if (rt.interrupted()) break;
    std::string name = entryname(node.entry).str();
    std::string from = shown(node.filename.view());
    const std::int64_t entries = std::int64_t(ch.dir.nodes.size());

    if (screens[i] == Screen::archive) {
      rt.say("add: " + from + " is the archive itself; not added");
    } else if (screens[i] == Screen::badname) {
      rt.fail("add: " + fullname(node.entry) + ": a lump name cannot hold a blank, CR or LF; not added");
    } else if (DirNode* found = index.find(name)) {
      // The lump is there already, in the archive or from earlier in this run.
      bool replace = true;
      if (skipall) {
        replace = false;
        if (rt.opt.verbose) rt.say("update: skipping " + name);
      } else if (!replacefits(ch.dataend, entries, node.entry.size, found->entry.size)) {
        rt.fail("update: " + name + ": file " + from + " would take the archive past 2147483647 bytes; not replaced");
        replace = false;
      } else if (rt.opt.interactive) {
        Answer a = ask(rt, name, skipall);
        if (a == Answer::stop) break;
        replace = a == Answer::replace;
      }
      if (replace && !update(ch, *found, node.filename.view()) && rt.stopped()) break;
    } else if (entries >= std::int64_t(kMaxEntries)) {
      rt.fail("add: " + name + ": the directory holds 65535 entries; not added");
    } else if (!appendfits(ch.dataend, entries, node.entry.size)) {
      rt.fail("add: " + name + ": file " + from + " would take the archive past 2147483647 bytes; not added");
    } else {
      if (rt.opt.verbose) rt.say(from == name ? "add: " + name : "add: " + name + " from file " + from);
      std::int32_t size = node.entry.size;
      std::int32_t at = addlump(ch, node.filename.view(), size);
      if (rt.stopped()) break;
      if (at != 0) {
        node.entry.pos = at;
        node.entry.size = size;
        ch.dir.nodes.splice(ch.dir.nodes.end(), fresh, it);
        index.add(ch.dir.nodes.back());
      }
    }
    it = next;
  }
  finish(ch);
}

}  // namespace zelk
