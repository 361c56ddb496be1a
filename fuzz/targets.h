// The fuzz targets. Each takes one input of any bytes and checks what must
// hold whatever the input; a fault shows as a crash, a sanitizer report, or a
// failed check, which names itself on standard error and aborts.
//
// libFuzzer drives them (fuzz/fuzzer.cpp, the "fuzz" preset); the tests
// replay every corpus and regression input through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk::fuzz {

using Fn = int (*)(const std::uint8_t* data, std::size_t size);

// An archive listed (-l and -l -j): no crash, and no control byte reaches
// the output but the line ends.
int listing(const std::uint8_t* data, std::size_t size);
// The first byte picks -f, -b, -v and -d; the rest is an archive, extracted
// into a folder that holds links to a folder and files outside it: nothing
// outside that folder appears or changes, and the archive stays as it was.
int extracting(const std::uint8_t* data, std::size_t size);
// A list file (@file) read into filespecs: every filespec is one line, in
// its name forms.
int listfile(const std::uint8_t* data, std::size_t size);
// A command line, arguments split at NUL bytes, parsed: it gives a mode and
// an archive, or ends the run with an exit code of the command line.
int cmdline(const std::uint8_t* data, std::size_t size);
// A pattern and a name, split at the first NUL: the matcher agrees with a
// plain recursive one that follows the matching rules step by step.
int wildcards(const std::uint8_t* data, std::size_t size);
// The first bytes pick -r, -n or -a, the lump to change, and a file
// operation that fails, comes up half short, or meets Ctrl-C; the rest is an
// archive (none at all when it is empty and bit 3 is set). The run goes once as it would with nothing in the way, then
// once with the fault. After either, and after the recovery that a journal left behind asks for, the archive is byte
// for byte as it was, or as the run without the fault left it, or it reads as an archive in which every lump the run
// was not asked to change is as before (the run having ended non-zero); a run that ends with 0 did exactly what the run
// without the fault did and left no journal.
int modifying(const std::uint8_t* data, std::size_t size);

struct Target {
  std::string_view name;
  Fn fn;
};
inline constexpr Target kTargets[] = {
    {"listing", listing}, {"extracting", extracting}, {"listfile", listfile},
    {"cmdline", cmdline}, {"wildcards", wildcards},   {"modifying", modifying},
};

}  // namespace zelk::fuzz
