#include "targets.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "filespec/speclist.h"
#include "filespec/wildmatch.h"
#include "main/parse.h"
#include "main/run.h"
#include "pak/archive.h"
#include "support/support.h"

namespace zelk::fuzz {
namespace {

namespace fs = std::filesystem;
using test::FaultOs;
using test::FaultPlan;
using test::PassOs;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own under /tmp, emptied for each input and the
// current directory while the input runs; the one before comes back
// afterwards.
class Scratch {
 public:
  Scratch() : old_(fs::current_path()) {
    const fs::path& dir = root();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    fs::current_path(dir);
  }
  ~Scratch() { fs::current_path(old_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  static const fs::path& root() {
    // Made at the first input under $TMPDIR (or /tmp), removed with
    // everything in it at a normal end. A process that aborts or is ended
    // by libFuzzer leaves it: fuzz/run points TMPDIR at a folder of its own
    // and empties that.
    static const struct Root {
      Root() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zelk-fuzz-XXXXXX";
        check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        path = tmpl;
      }
      ~Root() {
        std::error_code ec;
        fs::remove_all(path, ec);
      }
      Root(const Root&) = delete;
      Root& operator=(const Root&) = delete;
      fs::path path;
    } dir;
    return dir.path;
  }

  fs::path old_;
};

// Whether anything but a line end in the output is a control byte.
bool plainlines(std::string_view out) {
  return std::none_of(out.begin(), out.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 32 && u != '\n') || u == 127;
  });
}

// How many files this process holds open: a run gives back every one it
// opened, whatever stopped it, or a lock it held would outlive it.
std::size_t openfiles() {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

// Everything under a folder: each path with its kind and bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    std::string what;
    if (it->is_symlink())
      what = "link " + fs::read_symlink(p).string();
    else if (it->is_directory())
      what = "dir";
    else
      what = "file " + test::readfile(p.string());
    all[p.lexically_relative(dir).string()] = what;
  }
  return all;
}

// A stored name as entries end it: at NUL, LF, CR or blank.
std::string storedname(std::string_view raw56) {
  std::size_t n = 0;
  while (n < 56 && n < raw56.size() && raw56[n] != 0 && raw56[n] != '\n' && raw56[n] != '\r' && raw56[n] != ' ') ++n;
  return std::string(raw56.substr(0, n));
}

std::string lumpform(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return s;
}

// The lumps an archive's header and directory describe, as far as they can
// be read: each stored name with its data, or no data when the entry points
// outside the file.
struct Lump {
  std::string name;
  std::optional<std::string> data;
};
std::vector<Lump> described(std::string_view b) {
  std::vector<Lump> out;
  if (b.size() < 12) return out;
  std::int64_t dirpos = test::getle32(b, 4), dirsize = test::getle32(b, 8);
  if (dirpos < 0 || dirsize <= 0) return out;
  for (std::int64_t at = dirpos; at + 64 <= dirpos + dirsize && at + 64 <= std::int64_t(b.size()); at += 64) {
    std::string_view raw = b.substr(std::size_t(at), 64);
    Lump l{storedname(raw), std::nullopt};
    std::int64_t pos = test::getle32(raw, 56), size = test::getle32(raw, 60);
    if (size == 0)
      l.data = "";
    else if (size > 0 && pos >= 0 && pos + size <= std::int64_t(b.size()))
      l.data = std::string(b.substr(std::size_t(pos), std::size_t(size)));
    out.push_back(l);
  }
  return out;
}

}  // namespace

int listing(const std::uint8_t* data, std::size_t size) {
  Scratch here;
  test::writefile("x.pak", bytes(data, size));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"x.pak", "-l"}, std::vector<std::string>{"x.pak", "-l", "-j", "-v"}}) {
    FaultOs os;
    const std::size_t files = openfiles();
    int code = test::runwith(os, args);
    check(openfiles() == files, "listing closes every file it opens");
    check(code == 0 || code == 2, "listing ends with 0 or 2");
    check(plainlines(os.output), "listing shows no control byte");
  }
  check(test::readfile("x.pak") == bytes(data, size), "listing leaves the archive as it was");
  return 0;
}

int extracting(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Scratch here;
  fs::create_directories("work");
  fs::create_directories("outside/dir");
  test::writefile("outside/target", "target");
  test::writefile("outside/hard", "hard");
  fs::create_directory_symlink("../outside", "work/evil");
  fs::create_directory_symlink("../outside/dir", "work/maps");
  fs::create_symlink("../outside/target", "work/link");
  fs::create_hard_link("outside/hard", "work/hard");
  const std::string pak(bytes(data + 1, size - 1));
  test::writefile("work/x.pak", pak);
  const auto outside = snapshot("outside");
  const auto top = snapshot(".");

  std::vector<std::string> args = {"x.pak", "-e"};
  const char* flags[] = {"-f", "-b", "-v", "-d"};
  for (int bit = 0; bit < 4; ++bit)
    if (data[0] & (1 << bit)) args.push_back(flags[bit]);
  FaultOs os;
  fs::current_path("work");
  const std::size_t files = openfiles();
  int code = test::runwith(os, args);
  check(openfiles() == files, "extract closes every file it opens");
  fs::current_path("..");

  check(code == 0 || code == 2, "extract ends with 0 or 2");
  check(plainlines(os.output), "extract shows no control byte");
  check(test::readfile("work/x.pak") == pak, "extract leaves the archive as it was");
  check(snapshot("outside") == outside, "nothing outside the folder changes");
  auto now = snapshot(".");
  for (auto it = now.begin(); it != now.end();) it = it->first.rfind("work/", 0) == 0 ? now.erase(it) : std::next(it);
  auto was = top;
  for (auto it = was.begin(); it != was.end();) it = it->first.rfind("work/", 0) == 0 ? was.erase(it) : std::next(it);
  check(now == was, "nothing appears beside the folder");
  return 0;
}

int listfile(const std::uint8_t* data, std::size_t size) {
  Scratch here;
  test::writefile("list.txt", bytes(data, size));
  PassOs os;
  Runtime rt(os);
  SpecList specs;
  readlist(rt, "@list.txt", true, specs);
  for (std::size_t i = 1; i < specs.nodes.size(); ++i) {
    const SpecNode& s = specs.nodes[i];
    for (std::string_view text : {std::string_view(s.filename), std::string_view(s.lumpname)})
      check(text.find_first_of("\r\n\x1a") == std::string_view::npos, "a filespec holds no line end");
    check(s.lumpname.find_first_of("\\ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos,
          "a lump name is in lump-name form");
    check(s.filename.find('/') == std::string::npos, "a file name is in file-path form");
  }
  return 0;
}

int cmdline(const std::uint8_t* data, std::size_t size) {
  Scratch here;
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 16; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else if (args.back().size() < 300)
      args.back() += char(data[i]);
  }
  PassOs os;
  Runtime rt(os);
  std::string archive;
  SpecList specs;
  Mode mode = parse(rt, args, archive, specs);
  if (mode == Mode::none) {
    check(rt.stopped(), "a command line without a mode ends the run");
    int code = rt.exitcode();
    check(code == 0 || code == 1 || code == 2 || code == kExitBreak, "the exit code is one of the command line");
  } else {
    check(!rt.stopped(), "a run with a mode goes on");
    check(!archive.empty(), "a run with a mode has an archive");
  }
  check(plainlines(os.output), "the parser shows no control byte");
  return 0;
}

namespace {

// The matching rules step by step: matchat(p, n) over the rest of pattern and
// name. Results are kept per (p, n), which changes nothing but the time.
class Reference {
 public:
  Reference(std::string_view pattern, std::string_view name)
      : p_(pattern), n_(name), memo_((p_.size() + 2) * (n_.size() + 2), -1) {}
  bool matchat(std::size_t p, std::size_t n) {
    signed char& m = memo_[p * (n_.size() + 2) + n];
    if (m < 0) m = step(p, n) ? 1 : 0;
    return m == 1;
  }

 private:
  bool step(std::size_t p, std::size_t n) {
    if (p == p_.size() && n == n_.size()) return true;
    if (p == p_.size() || n == n_.size()) return false;
    if (p_[p] == '*') {
      if (p + 1 == p_.size()) return true;
      const char c = p_[p + 1];
      std::size_t at = n_.find(c, n);
      if (at == std::string_view::npos) return false;
      return matchat(p + 2, at + 1) || matchat(p, at + 1);
    }
    if (p_[p] == '?' || p_[p] == n_[n]) return matchat(p + 1, n + 1);
    return false;
  }
  std::string_view p_, n_;
  std::vector<signed char> memo_;
};

}  // namespace

int wildcards(const std::uint8_t* data, std::size_t size) {
  std::string_view in = bytes(data, size);
  std::size_t cut = in.find('\0');
  std::string_view pattern = in.substr(0, std::min(cut, in.size())).substr(0, 255);
  std::string_view name = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1).substr(0, 255);
  check(wildmatch(pattern, name) == Reference(pattern, name).matchat(0, 0), "the matcher follows the rules");
  return 0;
}

namespace {

const char* const kJournal = "x.pak-journal";

// What the next run that can write the archive does first: it ends a change
// that a journal beside it holds.
void recovery() {
  PassOs os;
  Runtime rt(os);
  File pak;
  if (zelk::open(rt, pak, "x.pak", OpenMode::readwrite)) zelk::close(rt, pak, "fuzz");
  check(plainlines(os.output), "recovery shows no control byte");
  check(!test::exists(kJournal), "recovery leaves no journal");
}

// The archive a run left, after the recovery a journal asks for.
std::string settled() {
  if (test::exists(kJournal)) recovery();
  return test::readfile("x.pak");
}

// Whether every lump of was but the touched ones is in now, in the same
// order, with the same name and, where it could be read, the same data.
bool keeps(const std::vector<Lump>& was, std::string_view now, const std::vector<std::string>& touched) {
  auto parsed = test::parsepak(now);
  check(parsed.has_value(), "a changed archive reads as an archive");
  auto kept = [&touched](const std::string& name) {
    return std::find(touched.begin(), touched.end(), lumpform(name)) == touched.end();
  };
  std::vector<Lump> old, left;
  for (const Lump& l : was)
    if (kept(l.name)) old.push_back(l);
  for (std::size_t i = 0; i < parsed->entries.size(); ++i)
    if (kept(parsed->entries[i].name)) left.push_back({parsed->entries[i].name, parsed->data[i]});
  if (old.size() != left.size()) return false;
  for (std::size_t i = 0; i < old.size(); ++i)
    if (old[i].name != left[i].name || (old[i].data && old[i].data != left[i].data)) return false;
  return true;
}

}  // namespace

int modifying(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Scratch here;
  const std::string before(bytes(data + 3, size - 3));
  test::writefile("add.bin", "new data " + std::to_string(data[1]));
  const std::vector<Lump> lumps = described(before);

  // The lump to change: a stored name that a filespec names literally, or one
  // that names nothing.
  std::string target = "nothing.x";
  if (!lumps.empty()) {
    std::string name = lumpform(lumps[data[1] % lumps.size()].name);
    if (!name.empty() && name.find_first_of("*?:@!#") == std::string::npos && name[0] != '-') target = name;
  }
  std::vector<std::string> args = {"x.pak"};
  std::vector<std::string> touched = {target};
  switch (data[0] % 4) {
    case 0: args.insert(args.end(), {"-r", target}); break;
    case 1:
      args.insert(args.end(), {"-n", target + ":renamed.x"});
      touched.push_back("renamed.x");
      break;
    case 2:
      args.insert(args.end(), {"-a", "add.bin"});
      touched = {"add.bin"};
      break;
    default: args.insert(args.end(), {"-a", target + ":add.bin"}); break;
  }
  if (data[0] & 4) args.push_back("-v");
  // An empty rest with bit 3 set is no archive at all: add makes one.
  const bool fresh = before.empty() && (data[0] & 8) != 0;
  auto lay = [&before, fresh] {
    if (fresh)
      ::unlink("x.pak");
    else
      test::writefile("x.pak", before);
  };

  // The run as it goes when nothing fails: what the archive becomes.
  lay();
  FaultOs clean;
  const std::size_t files = openfiles();
  const int cleancode = test::runwith(clean, args);
  check(openfiles() == files, "a modifying run closes every file it opens");
  check(plainlines(clean.output), "a modifying run shows no control byte");
  check(!test::exists(kJournal), "a run that nothing stopped leaves no journal");
  const std::string now = test::readfile("x.pak");
  check(cleancode == 0 || cleancode == 2, "a modifying run ends with 0 or 2");
  check((now == before && cleancode != 0) || keeps(lumps, now, touched), "every lump not asked to change is as before");

  // The same run with one file operation that fails, comes up half short, or
  // meets Ctrl-C: the call is picked by the low bits, the kind by the next.
  // One fault, once: a disk that fails for good can keep any change from
  // being finished, which no run can help.
  lay();
  FaultPlan plan;
  const int call = data[2] & 31;
  switch ((data[2] >> 5) % 3) {
    case 0: plan.failcall = call; break;
    case 1: plan.failcall = call, plan.shortio = true; break;
    default: plan.signalat = call; break;
  }
  FaultOs os(plan);
  const int code = test::runwith(os, args);
  check(openfiles() == files, "a modifying run closes every file it opens, whatever stopped it");
  check(plainlines(os.output), "a modifying run shows no control byte");
  check(code != 0 || !test::exists(kJournal), "a run that ends with 0 leaves no journal");
  const std::string after = settled();
  check(code != 0 || (cleancode == 0 && after == now), "a run that ends with 0 did all it was asked");
  check(!fresh || !test::exists("x.pak") || test::parsepak(after).has_value(),
        "an archive a run makes is whole, or not there");
  check(after == before || after == now || keeps(lumps, after, touched),
        "the archive is as it was, as the run meant to leave it, or keeps every lump not asked to change");
  return 0;
}

}  // namespace zelk::fuzz
