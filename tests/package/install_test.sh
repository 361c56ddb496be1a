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
for f in bin/zelk share/doc/zelk/README.md share/doc/zelk/LICENSE; do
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
exit $fail
