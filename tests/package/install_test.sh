#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that every installed
# file lies where a user's tools look for it, and that the program runs.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for f in bin/zelk share/man/man1/zelk.1 share/bash-completion/completions/zelk share/doc/zelk/README.md share/doc/zelk/LICENSE; do
  if [ ! -f "$prefix/$f" ]; then
    echo "missing: $f"
    fail=1
  fi
done
[ -x "$prefix/bin/zelk" ] || { echo "bin/zelk is not executable"; fail=1; }

# The installed program runs on its own and says what it is.
banner=$("$prefix/bin/zelk" </dev/null | head -n 1 || true)
case $banner in
  "# Zelk v"*) ;;
  *) echo "installed zelk printed: $banner"; fail=1 ;;
esac
# man finds the page through PATH, as it does for an install under ~/.local.
if command -v man >/dev/null; then
  page=$(PATH=$prefix/bin:$PATH MANPATH= man -w zelk 2>/dev/null || true)
  if [ "$page" != "$prefix/share/man/man1/zelk.1" ]; then
    echo "man -w zelk with $prefix/bin in PATH gave: $page"
    fail=1
  fi
fi
exit $fail
