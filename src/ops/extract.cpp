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
// after the line that says so.
void write(Runtime& rt, File& pak, const DirNode& node, const Extraction& run, const Bounded<56>& lump,
           const std::string& name, int err, Output& out) {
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
  bool whole = copy(rt, pak, file, node.entry.size, run.pakend);  // a short copy has said so itself
  if (rt.os.commit(out, whole) != 0) rt.fatal(kShortWrite, "extract");
}

}  // namespace

void extract(Runtime& rt, File& pak, const DirNode& node, Extraction& run) {
  const Bounded<56> lump = entryname(node.entry);
  const std::string_view path = node.filename;
  // A name from the archive may not reach outside the current directory, nor
  // pass a symbolic link; a file the user named is theirs to choose.
  const bool chosen = run.chosen.find(shown(lump.view())) != run.chosen.end();
  const Reach reach = chosen ? Reach::anywhere : Reach::beneath;
  if (reach == Reach::beneath && unsafe(lump.view())) {
    rt.fail("extract: " + lump.str() + " has an unsafe name.  skipping");
    return;
  }
  mkdir(rt, path, run, reach);
  const std::string name = shown(path);
  if (reach == Reach::beneath) {
    // Most names are new: their file is made at once, and only a name that
    // is taken goes through the questions below.
    Output out;
    int err = rt.os.fresh(path, out);
    if (err == kLinked) {
      refuse(rt, err, name);
      return;
    }
    if (err != kExists) {
      write(rt, pak, node, run, lump, name, err, out);
      return;
    }
  }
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
  rt.os.close(pak.fd);  // only read: nothing to lose
  if (!rt.stopped() && dir.whole) nothingmatches(rt, "extract", specs, hits);
}

}  // namespace zelk
