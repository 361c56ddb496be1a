#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ops/ops.h"
#include "ops/scan.h"
#include "ops/update.h"
#include "pak/change.h"
#include "pak/guard.h"

namespace zelk {

namespace {

// What keeps a file out of the archive whatever the archive holds.
enum class Screen { pass, archive, badname, toolong, longpath };

// The name as it would be stored: the bytes before the first NUL.
std::string_view storedname(const PakEntry& e) {
  std::size_t n = 0;
  while (n < kNameSize && e.name[n] != 0) ++n;
  return {reinterpret_cast<const char*>(e.name.data()), n};
}

// Each new node's screen. The archive is nullptr while it does not exist:
// then no file can be the archive itself.
std::vector<Screen> screen(Runtime& rt, const File* pak, const DirList& fresh) {
  FileId self;
  bool known = pak && rt.os.identity(pak->fd, self);
  std::vector<Screen> out;
  out.reserve(fresh.size());
  for (const DirNode& n : fresh) {
    std::string_view name = storedname(n.entry);
    if (n.filename.size() > kMaxPath)
      out.push_back(Screen::longpath);  // found deep in a tree
    else if (known && n.disk == self)   // the scan's own look at the file
      out.push_back(Screen::archive);
    else if (std::any_of(name.begin(), name.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n'; }))
      out.push_back(Screen::badname);
    else if (name.size() > kMaxLumpName)
      out.push_back(Screen::toolong);
    else
      out.push_back(Screen::pass);
  }
  return out;
}

// Writes the line for a file its screen keeps out; false when it passes.
bool refused(Runtime& rt, const DirNode& node, Screen s) {
  switch (s) {
    case Screen::pass: return false;
    case Screen::archive: rt.say("add: " + shown(node.filename) + " is the archive itself; not added"); break;
    case Screen::badname:
      rt.fail("add: " + std::string(storedname(node.entry)) + ": a lump name cannot hold a blank, CR or LF; not added");
      break;
    case Screen::longpath:
      rt.fail("add: " + shown(node.filename) + ": a path holds at most " + num(kMaxPath) + " characters; not added");
      break;
    case Screen::toolong:
      rt.fail("add: " + shown(node.filename) + ": a lump name holds at most 55 characters; not added");
      break;
  }
  return true;
}

bool anypass(const std::vector<Screen>& screens) {
  return std::find(screens.begin(), screens.end(), Screen::pass) != screens.end();
}

// A stored name in lump-name form, as the name tables look it up, and its
// hash.
struct Key {
  std::string_view name;
  std::size_t hash = 0;
};

// Keys that live as long as the nodes: a view of a name's own bytes where it
// is in lump-name form already (names that add stores always are), else of a
// converted copy kept here.
class LumpKeys {
 public:
  Key of(const PakEntry& e) {
    std::string_view stored(reinterpret_cast<const char*>(e.name.data()), entryname(e).size());
    if (std::any_of(stored.begin(), stored.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '\\'; }))
      stored = copies_.emplace_back(shown(stored));
    return {stored, std::hash<std::string_view>{}(stored)};
  }

 private:
  std::deque<std::string> copies_;
};

// Names and a value for each, in one flat table laid out for the most names
// it is to hold. A slot is 8 bytes, half of the name's hash and where its
// entry lies, so that the table stays small enough for the processor's
// caches; a look leaves it to compare names only where the hashes agree.
// Names are views that outlive the table.
template <class V>
class NameTable {
 public:
  explicit NameTable(std::size_t most) {
    std::size_t n = 16;
    while (n < most * 2) n *= 2;
    slots_.resize(n);
    entries_.reserve(most);
  }
  // The value of a name; nullptr when it is not there.
  V* find(const Key& k) {
    std::uint64_t& s = slotof(k);
    return s ? &entries_[(s & kIndex) - 1].value : nullptr;
  }
  // Adds a name with its value, unless it is there already.
  void add(const Key& k, V value) {
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    std::uint64_t& s = slotof(k);
    if (s) return;
    entries_.push_back({k.name.data(), value, std::uint32_t(k.name.size())});
    s = (k.hash & ~kIndex) | entries_.size();
  }
  // Asks for a name's slot ahead of the look at it: a table of 65,000 names
  // lies mostly outside the caches, and a look would wait for memory.
  void prefetch(const Key& k) const { __builtin_prefetch(&slots_[k.hash & (slots_.size() - 1)]); }

 private:
  static constexpr std::uint64_t kIndex = 0xffffffffu;  // the entry's place, plus 1; 0 in a free slot
  struct Entry {
    const char* name;
    V value;
    std::uint32_t len;
  };
  // The slot that holds a name, or the free one where it would go.
  std::uint64_t& slotof(const Key& k) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = k.hash & mask;; i = (i + 1) & mask) {
      std::uint64_t& s = slots_[i];
      if (!s) return s;
      if ((s & ~kIndex) == (k.hash & ~kIndex)) {
        const Entry& there = entries_[(s & kIndex) - 1];
        if (std::string_view(there.name, there.len) == k.name) return s;
      }
    }
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2);
    old.swap(slots_);
    for (std::uint64_t s : old) {
      if (!s) continue;
      const Entry& e = entries_[(s & kIndex) - 1];
      const std::string_view name(e.name, e.len);
      slotof({name, std::hash<std::string_view>{}(name)}) = s;
    }
  }
  std::vector<std::uint64_t> slots_;
  std::vector<Entry> entries_;
};

// The first node of each stored name in list order: what findentry gives,
// without a walk of the whole list for every file. Nodes only ever join the
// directory at its end here, so the first of a name stays the first.
class Index {
 public:
  // Room for the lumps there are and the files that may join them, so that
  // the table is laid out once.
  Index(DirList& nodes, std::size_t joining) : first_(nodes.size() + joining) {
    for (DirNode& n : nodes) first_.add(keys_.of(n.entry), &n);
  }
  // Stored names count in lump-name form: a stored "Maps/E1M1.BSP" is the
  // lump that "maps/e1m1.bsp" replaces.
  void add(const Key& k, DirNode& n) { first_.add(k, &n); }
  DirNode* find(const Key& k) {
    DirNode** found = first_.find(k);
    return found ? *found : nullptr;
  }
  void prefetch(const Key& k) const { first_.prefetch(k); }

 private:
  LumpKeys keys_;
  NameTable<DirNode*> first_;
};

// How far ahead of a look its slot is asked for.
constexpr std::size_t kAhead = 8;

// The most the archive can grow to in this run: the loop below with every
// existing lump replaced, as no answer at the prompt can make it larger.
std::int64_t peak(const Change& ch, const std::vector<Key>& keys, const std::vector<Screen>& screens,
                  const DirList& fresh, std::int64_t& staged) {
  staged = 0;
  LumpKeys stored;
  NameTable<std::int64_t> sizes(ch.dir.nodes.size() + fresh.size());
  for (const DirNode& n : ch.dir.nodes) sizes.add(stored.of(n.entry), n.entry.size);
  std::int64_t end = ch.dataend, entries = std::int64_t(ch.dir.nodes.size());
  std::size_t i = 0;
  for (const DirNode& n : fresh) {
    if (i + kAhead < keys.size()) sizes.prefetch(keys[i + kAhead]);
    const Key& key = keys[i];
    if (screens[i++] != Screen::pass) continue;
    std::int64_t size = n.entry.size;
    std::int64_t* there = sizes.find(key);
    if (!there) {
      if (entries >= std::int64_t(kMaxEntries) || !appendfits(end, entries, size)) continue;
      end += size;
      ++entries;
      sizes.add(key, size);
    } else if (replacefits(end, entries, size, *there)) {
      end += std::max<std::int64_t>(size - *there, 0);
      staged += size;
      *there = size;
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
    default: break;  // n, any other key, and no terminal to ask
  }
  rt.say(std::string(1, echo));
  return a;
}

// Small new files read ahead of their turn, in batches, by the helper
// threads of Os::reader(): while the program puts one file's bytes in the
// archive, the next ones are opened and read. What a file brought counts only
// at its turn, through addlump, which tells everything as it would have
// reading the file itself then. A file whose lump is in the archive already
// is left to update, which reads it itself. Asked for every new node in
// order, so that the batches never reach a node that has left the new list.
class ReadAhead {
 public:
  ReadAhead(Os& os, DirList& fresh, const std::vector<Screen>& screens, Index& index, const std::vector<Key>& keys)
      : os_(os),
        reader_(os.reader()),
        next_(fresh.begin()),
        end_(fresh.end()),
        screens_(screens),
        index_(index),
        keys_(keys) {
    for (Batch& b : batches_) fill(b);
  }
  ~ReadAhead() {
    for (Batch& b : batches_) {
      if (b.job.sources.empty()) continue;
      reader_->finish(b.job);
      for (std::size_t k = b.used; k < b.job.sources.size(); ++k) leave(&b.job.sources[k]);
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // What was read of node i ahead of its turn; nullptr when nothing was.
  Reader::Source* take(std::size_t i) {
    for (;;) {
      Batch& b = batches_[cur_];
      if (b.job.sources.empty()) return nullptr;  // no file left to read ahead
      if (b.used == b.job.sources.size()) {
        fill(b);
        cur_ = (cur_ + 1) % kBatches;
        continue;
      }
      if (b.index[b.used] > i) return nullptr;
      if (b.used == 0) reader_->finish(b.job);
      Reader::Source* s = &b.job.sources[b.used++];
      if (b.index[b.used - 1] == i) return s;
      leave(s);
    }
  }

  // A file read ahead that goes into no lump.
  void leave(Reader::Source* s) {
    if (s && s->fd >= 0) os_.close(s->fd);
  }

 private:
  static constexpr std::size_t kBatches = 8, kBatchFiles = 32;
  static constexpr std::int64_t kBatchBytes = 4 * kHoldMost;
  struct Batch {
    Reader::Job job;
    std::vector<std::size_t> index;  // each source's node
    std::size_t used = 0;            // sources taken
    std::vector<char> buf;           // made with the batch's first file
  };

  // The next small files that may be appended, as many as fit.
  void fill(Batch& b) {
    b.job.sources.clear();
    b.job.done = false;
    b.index.clear();
    b.used = 0;
    std::int64_t bytes = 0;
    for (; next_ != end_ && b.job.sources.size() < kBatchFiles; ++next_, ++at_) {
      const std::int64_t size = next_->entry.size;
      if (screens_[at_] != Screen::pass || size < 0 || size > kHoldMost || index_.find(keys_[at_])) continue;
      if (bytes + size > kBatchBytes) break;
      if (b.buf.empty()) b.buf.resize(std::size_t(kBatchBytes));
      Reader::Source& s = b.job.sources.emplace_back();
      s.path = next_->filename;
      s.buf = b.buf.data() + bytes;
      s.most = size;
      b.index.push_back(at_);
      bytes += size;
    }
    if (!b.job.sources.empty()) reader_->start(b.job);
  }

  Os& os_;
  std::unique_ptr<Reader> reader_;
  DirList::iterator next_, end_;
  std::size_t at_ = 0;  // next_'s place in the new list
  const std::vector<Screen>& screens_;
  Index& index_;
  const std::vector<Key>& keys_;
  std::array<Batch, kBatches> batches_;
  std::size_t cur_ = 0;
};

// What one add run carries from file to file.
struct Adding {
  Change& ch;
  Index& index;
  const std::vector<Key>& keys;  // each new node's
  ReadAhead& ahead;
  bool skipall = false;  // the answer "s": every later existing lump is skipped
};

// Replaces the data of a lump that is there already, in the archive or from
// earlier in this run; the lump keeps its stored name. False when the run
// must stop.
bool replace(Adding& run, const DirNode& node, DirNode& found, const std::string& name, const std::string& from) {
  Runtime& rt = run.ch.rt;
  if (!release(run.ch)) return false;
  const std::int64_t entries = std::int64_t(run.ch.dir.nodes.size());
  bool replace = true;
  if (run.skipall) {
    replace = false;
    if (rt.opt.verbose) rt.say("update: skipping " + name);
  } else if (!replacefits(run.ch.dataend, entries, node.entry.size, found.entry.size)) {
    rt.fail("update: " + name + ": file " + from + " would take the archive past 2147483647 bytes; not replaced");
    replace = false;
  } else if (rt.opt.interactive) {
    Answer a = ask(rt, name, run.skipall);
    if (a == Answer::stop) return false;
    replace = a == Answer::replace;
  }
  return !(replace && !update(run.ch, found, node.filename) && rt.stopped());
}

// Appends a file as a new lump. Its node joins the directory only once its
// data is in the archive: whatever stops the run, the directory written lists
// no lump that is not. False when the run must stop.
bool append(Adding& run, DirList& fresh, DirList::iterator it, const Key& key, const std::string& name,
            const std::string& from, Reader::Source* ahead) {
  Runtime& rt = run.ch.rt;
  Change& ch = run.ch;
  DirNode& node = *it;
  const std::int64_t entries = std::int64_t(ch.dir.nodes.size());
  const bool full = entries >= std::int64_t(kMaxEntries);
  // Held lumps go in before any line is written, so that lines keep their order.
  if ((full || rt.opt.verbose || !appendfits(ch.dataend, entries, node.entry.size)) && !release(ch)) {
    run.ahead.leave(ahead);
    return false;
  }
  if (full) {
    run.ahead.leave(ahead);
    rt.fail("add: " + name + ": the directory holds 65535 entries; not added");
    return true;
  }
  if (!appendfits(ch.dataend, entries, node.entry.size)) {
    run.ahead.leave(ahead);
    rt.fail("add: " + name + ": file " + from + " would take the archive past 2147483647 bytes; not added");
    return true;
  }
  if (rt.opt.verbose) rt.say(from == name ? "add: " + name : "add: " + name + " from file " + from);
  // As much of the file as it held when it was found, which the room was
  // reckoned with.
  std::int32_t size = node.entry.size;
  std::int32_t at = addlump(ch, node.filename, size, ahead);
  if (rt.stopped()) return false;
  if (at != 0) {
    node.entry.pos = at;
    node.entry.size = size;
    ch.dir.nodes.splice(ch.dir.nodes.end(), fresh, it);
    run.index.add(key, ch.dir.nodes.back());
  }
  return true;
}

// One file: kept out by its screen, replacing a lump, or appended. False
// when the run must stop.
bool addfile(Adding& run, DirList& fresh, DirList::iterator it, std::size_t i, Screen screen) {
  Runtime& rt = run.ch.rt;
  Reader::Source* ahead = run.ahead.take(i);
  if (screen != Screen::pass && !release(run.ch)) return false;
  if (refused(rt, *it, screen)) return true;
  // The next file's look is asked for while this one is read.
  if (i + 1 < run.keys.size()) run.index.prefetch(run.keys[i + 1]);
  std::string name = entryname(it->entry).str();
  std::string from = shown(it->filename);
  if (DirNode* found = run.index.find(run.keys[i])) {
    run.ahead.leave(ahead);
    return replace(run, *it, *found, name, from);
  }
  return append(run, fresh, it, run.keys[i], name, from, ahead);
}

// Creates the archive with an empty header. False when the run must stop.
// Made only where no file is: another run may make it at the same time. It
// is locked until its header and its name are on the disk. A file whose
// header could not be written and synced is removed again, while the lock
// still keeps others off it: no run leaves a file behind that is not an
// archive.
bool create(Runtime& rt, std::string_view archive) {
  File created;
  int err = rt.os.open(archive, OpenMode::fresh, created.fd);
  if (err != 0) {
    if (!rt.os.search(archive, Filter::any).empty()) return true;  // made meanwhile
    rt.fatal(err, "add");
    return false;
  }
  rt.os.lock(created.fd, true);
  writehdr(rt, created);
  if (!rt.stopped() && (rt.os.sync(created.fd) != 0 || !rt.os.syncdir(archive))) rt.fatal(kShortWrite, "add");
  if (rt.stopped()) rt.os.unlink(archive);
  close(rt, created, "add");
  return !rt.stopped();
}

}  // namespace

void add(Runtime& rt, std::string_view archive, const SpecList& specs) {
  if (!safety(rt, archive)) return;

  // The files are found before the archive is made, so that an add that
  // finds nothing to add leaves no empty archive behind.
  Hits hits = nohits(specs);
  DirList fresh = scanfiles(rt, specs, hits);
  File pak;
  if (rt.os.search(archive, Filter::any).empty()) {
    std::vector<Screen> screens = screen(rt, nullptr, fresh);
    if (!anypass(screens)) {
      std::size_t i = 0;
      for (const DirNode& node : fresh) refused(rt, node, screens[i++]);
      nothingmatches(rt, "add", specs, hits);
      return;
    }
    // Where the file system cannot make the archive without a name, it is
    // made under its name with the empty header, and changed as any other.
    if (!makeunnamed(rt, pak, archive)) {
      if (pak.isopen()) {
        close(rt, pak, "add");
        return;
      }
      if (!create(rt, archive)) return;
    }
  }

  if (!pak.isopen() && !open(rt, pak, archive, OpenMode::readwrite)) {
    close(rt, pak, "add");
    return;
  }
  Directory dir;
  readdir(rt, pak, dir);
  Change ch(rt, pak, dir);
  std::vector<Screen> screens = screen(rt, &pak, fresh);
  LumpKeys freshkeys;
  std::vector<Key> keys;
  keys.reserve(fresh.size());
  for (const DirNode& n : fresh) keys.push_back(freshkeys.of(n.entry));
  // With no file to add, the archive is not written at all.
  if (anypass(screens)) {
    if (rt.stopped() || !cutdir(ch)) {
      finish(ch);
      return;
    }
    // Make room for the largest archive this run can make before a byte
    // moves, so that a full disk stops it while the archive is as it was.
    std::int64_t staged = 0;
    std::int64_t total = peak(ch, keys, screens, fresh, staged);
    if (!reserve(ch, total, staged)) {
      if (!ch.journal.failed)
        rt.fail("add: no room on the disk for an archive of " + num(total) + " bytes; archive not changed");
      ch.cut = false;  // nothing has moved: the stored directory is still in place
      finish(ch);
      return;
    }
  }

  {
    Index index(ch.dir.nodes, fresh.size());
    ReadAhead ahead(rt.os, fresh, screens, index, keys);
    Adding run{ch, index, keys, ahead};
    std::size_t i = 0;
    for (auto it = fresh.begin(); it != fresh.end(); ++i) {
      auto next = std::next(it);
      if (rt.interrupted() || !addfile(run, fresh, it, i, screens[i])) break;
      it = next;
    }
    release(ch);
  }  // the index and the keys go before the directory is written, which takes as much again
  std::vector<Key>().swap(keys);
  if (!rt.stopped()) nothingmatches(rt, "add", specs, hits);
  finish(ch);
}

}  // namespace zelk
