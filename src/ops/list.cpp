#include "ops/list.h"

#include <charconv>
#include <cstring>

#include "ops/ops.h"
#include "pak/archive.h"
#include "filespec/select.h"

namespace zelk {
namespace {

constexpr std::size_t kNameColumns = 40;
constexpr std::size_t kNumberColumns = 8;

// Builds one line in place: no allocation per lump.
struct Line {
  char buf[128];
  std::size_t len = 0;

  void add(std::string_view s) {
    std::memcpy(buf + len, s.data(), s.size());
    len += s.size();
  }
  void pad(std::size_t upto) {
    while (len < upto) buf[len++] = ' ';
  }
  // A number right-aligned in its columns; nothing is ever cut from it.
  void number(std::int32_t v) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    std::size_t n = std::size_t(end - digits);
    for (std::size_t i = n; i < kNumberColumns; ++i) buf[len++] = ' ';
    add(std::string_view(digits, n));
  }
};

// The line for an entry whose name the caller has already taken. A name
// with control bytes is shown in caret notation, the columns counted on what
// is shown.
void showline(Runtime& rt, const PakEntry& e, std::string_view name) {
  std::string seen;
  if (controls(name)) {
    seen = visible(name);
    name = seen;
  }
  Line line;
  if (rt.opt.justnames) {
    line.add(name);
  } else {
    line.add(name.substr(0, kNameColumns));
    line.pad(kNameColumns);
    line.add("Pos=");
    line.number(e.pos);
    line.add("  Size=");
    line.number(e.size);
    line.add(" (bytes)");
  }
  rt.say(std::string_view(line.buf, line.len));
}

}  // namespace

void showentry(Runtime& rt, const PakEntry& e) { showline(rt, e, entryname(e).view()); }

void list(Runtime& rt, std::string_view archive, const SpecList& specs) {
  // Listing only reads, so a read-only archive lists as well as any.
  File pak;
  if (!openread(rt, pak, archive)) return;
  Directory dir;
  std::vector<PakEntry> entries;
  bool whole = readentries(rt, pak, dir, entries);
  close(rt, pak, "list");
  if (!whole || rt.stopped()) return;
  Hits hits = nohits(specs);
  const Selection selected(specs);
  for (const PakEntry& e : entries) {
    if (rt.interrupted()) return;
    Bounded<56> name = entryname(e);
    if (selected(name.view(), hits)) showline(rt, e, name.view());
  }
  nothingmatches(rt, "list", specs, hits);
}

}  // namespace zelk
