#!/usr/bin/env bash
# Builds the Debian package from the install rules and checks what it holds
# and declares.
# Usage: deb_test.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is not installed: the Debian package was not built"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$out/zelk_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "no $deb; cpack wrote:"
  ls "$out"
  exit 1
fi

fail=0
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/zelk ./usr/share/man/man1/zelk.1 ./usr/share/bash-completion/completions/zelk \
  ./usr/share/doc/zelk/README.md ./usr/share/doc/zelk/LICENSE; do
  grep -qxF "$f" <<<"$contents" || { echo "not in the package: $f"; fail=1; }
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zelk ] || { echo "Package: $(field Package)"; fail=1; }
[ "$(field Version)" = "$version" ] || { echo "Version: $(field Version)"; fail=1; }
[ -n "$(field Maintainer)" ] || { echo "no Maintainer"; fail=1; }
grep -q 'Quake PAK' <<<"$(field Description)" || { echo "Description: $(field Description)"; fail=1; }
# The C++ runtime the program links, found by dpkg-shlibdeps.
for dep in libc6 libstdc++6; do
  grep -q "$dep" <<<"$(field Depends)" || { echo "Depends lacks $dep: $(field Depends)"; fail=1; }
done
exit $fail
