#include "ops/extract.h"

#include "ops/ops.h"
#include "pak/archive.h"
#include "pak/transfer.h"
#include "filespec/select.h"

namespace zelk {

bool fileexists(Runtime& rt, std::string_view path) { return !rt.os.search(path, Filter::any).empty(); }

bool unsafe(std::string_view name) {
  std::string path(name);
  lumppath(path);
  if (!path.empty() && path[0] == '/') return true;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = path.find('/', at);
    if (std::string_view(path).substr(at, end - at) == "..") return true;
    if (end == std::string::npos) return false;
    at = end + 1;
  }
}

void mkdir(Runtime& rt, std::string_view path, Extraction& run, Reach reach) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    std::string_view dir = path.substr(0, i);
    if (run.made.find(dir) != run.made.end()) continue;
    if (!rt.os.mkdir(dir, reach)) continue;
    run.made.emplace(dir);
    if (rt.opt.verbose) rt.say("mkdir: " + shown(dir));
  }
}

std::string backupname(std::string_view path) { return std::string(path) + ".bak"; }

bool backup(Runtime& rt, std::string_view path) {
  if (rt.opt.verbose) rt.say("backup: " + std::string(path));
  const std::string to = backupname(path);
  if (rt.os.rename(path, to)) return true;
  // The rename never replaces a file: an earlier backup stays as it is, and
  // so does the file it was asked to keep.
  const std::string name = shown(path);
  if (fileexists(rt, to))
    rt.fail("backup: " + name + ".bak exists; " + name + " not extracted");
  else
    rt.fail("backup: unable to rename " + name + " to " + name + ".bak; " + name + " not extracted");
  return false;
}

namespace {

// A lump of at least this size is copied beside the program; a smaller one is
// copied at once, since handing it over costs more than its copy.
constexpr std::int64_t kBesideLeast = 16384;
// The most copies handed over and not ended: each holds its file open.
constexpr std::size_t kHandedMost = 64;

// Asks whether the existing file may be overwritten. False when the lump is
// to be skipped, or the run has ended (the answer "q", Ctrl-C).
bool overwrite(Runtime& rt, const std::string& name) {
  rt.text("extract: overwrite file " + name + "? [ynasq]");
  int key = rt.key();
  if (rt.stopped()) return false;
  int upper = key >= 'a' && key <= 'z' ? key - 32 : key;
  switch (upper) {
    case 'Y': break;
    case 'A': rt.opt.force = true; break;
    case 'S': rt.opt.interactive = false; break;
    case 'Q': rt.halt(kExitQuit); return false;  // the prompt line stays open
    case 'N': rt.say(std::string(1, char(key))); return false;
    default: rt.say("n"); return false;  // no terminal, an escape sequence, any other key
  }
  rt.say(std::string(1, char(key)));
  return true;
}

// The line for a lump whose file cannot be written.
void refuse(Runtime& rt, int err, const std::string& name) {
  switch (err) {
    case kLinked: rt.fail("extract: " + name + ": a folder on its path is a symbolic link; not extracted"); break;
    case kSameFile: rt.fail("extract: " + name + " is the archive itself; not extracted"); break;
    default: rt.fail("extract: unable to open " + name); break;
  }
}

// Whether the lump's file may be written at all: not through a link where
// none may be passed, and never over the archive being read.
// there gets whether anything has the name now: a name from the archive is
// looked up exactly, beneath the current directory, by the probe itself.
bool target(Runtime& rt, std::string_view path, Reach reach, const std::string& name, const Extraction& run,
            bool& there) {
  FileId found;
  int err = rt.os.probe(path, reach, found);
  if (err == 0 && found != FileId{} && found == run.archive) err = kSameFile;
  if (err != 0) {
    refuse(rt, err, name);
    return false;
  }
  there = reach == Reach::beneath ? found != FileId{} : fileexists(rt, path);
  return true;
}

// Copies the lump into the file opened for it (err is how the open went),
// after the line that says so. With plain set the bytes pass through the
// program: the kernel has refused this copy once.
void write(Runtime& rt, File& pak, const DirNode& node, const Extraction& run, const Bounded<56>& lump,
           const std::string& name, int err, Output& out, bool plain = false) {
  if (rt.opt.verbose) {
    if (name == lump.view())
      rt.say("extract: " + lump.str());
    else
      rt.say("extract: " + lump.str() + " from file " + name);
  }
  if (err != 0) {
    refuse(rt, err, name);
    return;
  }
  pak.pos = node.entry.pos;
  File file{out.fd, 0, {}};
  Transfer t = copying(rt, pak, file, node.entry.size, run.pakend);
  t.plain = plain;
  bool whole = carry(rt, t);  // a short copy has said so itself
  if (rt.os.commit(out, whole) != 0) rt.fatal(kShortWrite, "extract");
}

// Ends the oldest copy handed over: its file is closed, or, where the kernel
// refused the copy or stopped short, the lump goes through the program, which
// tells what went wrong as it always does. Once the run has ended, the rest
// are closed as they came.
void retire(Runtime& rt, File& pak, Extraction& run) {
  Extraction::Handed& h = run.handed.front();
  run.copier->finish(h.job);
  const bool whole = h.job.got == long(h.job.n);
  if (rt.stopped()) {
    rt.os.commit(h.out, whole);
  } else if (whole) {
    if (rt.os.commit(h.out, true) != 0) rt.fatal(kShortWrite, "extract");
  } else {
    const DirNode& node = *h.node;
    write(rt, pak, node, run, entryname(node.entry), shown(node.filename), 0, h.out, true);
  }
  run.handed.pop_front();
}

// Hands the copy of a lump into its new file over, and ends the copies that
// are done meanwhile.
void handover(Runtime& rt, const File& pak, const DirNode& node, Extraction& run, const Output& out) {
  Extraction::Handed& h = run.handed.emplace_back();
  h.node = &node;
  h.out = out;
  h.job.from = pak.fd;
  h.job.fromoff = node.entry.pos;
  h.job.to = out.fd;
  h.job.n = std::size_t(node.entry.size);
  if (node.entry.size >= kBesideLeast) {
    run.copier->start(h.job);
  } else {
    h.job.got = h.job.n == 0 ? 0 : rt.os.copyrange(h.job.from, h.job.fromoff, h.job.to, 0, h.job.n);
    h.job.done = true;
  }
}

}  // namespace

void settle(Runtime& rt, File& pak, Extraction& run) {
  while (!run.handed.empty()) retire(rt, pak, run);
}

void extract(Runtime& rt, File& pak, const DirNode& node, Extraction& run) {
  const Bounded<56> lump = entryname(node.entry);
  const std::string_view path = node.filename;
  // A name from the archive may not reach outside the current directory, nor
  // pass a symbolic link; a file the user named is theirs to choose.
  const bool chosen = run.chosen.find(shown(lump.view())) != run.chosen.end();
  const Reach reach = chosen ? Reach::anywhere : Reach::beneath;
  const bool bad = reach == Reach::beneath && unsafe(lump.view());
  // A new file for a name from the archive gets its bytes beside the program
  // when no line is to be written for it. Anything that may write a line
  // first ends the copies handed over before it, so lines keep their order.
  const bool beside = run.copier && reach == Reach::beneath && !rt.opt.verbose && !rt.opt.debug && !bad &&
                      onecopy(node.entry.pos, node.entry.size, run.pakend);
  if (!beside) {
    settle(rt, pak, run);
    if (rt.stopped()) return;
  }
  if (bad) {
    rt.fail("extract: " + lump.str() + " has an unsafe name.  skipping");
    return;
  }
  mkdir(rt, path, run, reach);
  if (reach == Reach::beneath) {
    // Most names are new: their file is made at once, and only a name that
    // is taken goes through the questions below.
    Output out;
    int err = rt.os.fresh(path, out);
    if (err == 0 && beside) {
      handover(rt, pak, node, run, out);
      while (!run.handed.empty() && (run.handed.size() > kHandedMost || run.copier->finished(run.handed.front().job)))
        retire(rt, pak, run);
      return;
    }
    settle(rt, pak, run);  // nothing was made: the run goes on as it would
    if (rt.stopped()) return;
    if (err == kLinked) {
      refuse(rt, err, shown(path));
      return;
    }
    if (err != kExists) {
      write(rt, pak, node, run, lump, shown(path), err, out);
      return;
    }
  }
  const std::string name = shown(path);
  bool there = false;
  if (!target(rt, path, reach, name, run, there)) return;
  if (!rt.opt.force && there) {
    if (!rt.opt.interactive) {
      rt.say("extract: " + name + " exists.  skipping");
      return;
    }
    if (!overwrite(rt, name)) return;
  }
  if (rt.opt.backup && there && !backup(rt, path)) return;
  // A file that is there is replaced by a new one renamed over it once the
  // lump is in it whole: a link there is replaced, never written through.
  Output out;
  write(rt, pak, node, run, lump, name, rt.os.create(path, reach, run.archive, out), out);
}

void extractall(Runtime& rt, std::string_view archive, const SpecList& specs) {
  File pak;
  if (!openread(rt, pak, archive)) return;
  Directory dir;
  readdir(rt, pak, dir);
  applyalt(dir.nodes, specs);
  Extraction run;
  run.copier = rt.os.copier();
  if (!rt.os.identity(pak.fd, run.archive)) run.archive = {};
  run.pakend = rt.os.size(pak.fd);
  for (const SpecNode& spec : specs.nodes)
    if (spec.alt) run.chosen.emplace(spec.lumpname);
  Hits hits = nohits(specs);
  const Selection selected(specs);
  for (const DirNode& node : dir.nodes) {
    if (rt.interrupted()) break;
    if (!selected(entryname(node.entry).view(), hits)) continue;
    extract(rt, pak, node, run);
    if (rt.stopped()) break;
  }
  settle(rt, pak, run);
  rt.os.close(pak.fd);  // only read: nothing to lose
  if (!rt.stopped() && dir.whole) nothingmatches(rt, "extract", specs, hits);
}

}  // namespace zelk
