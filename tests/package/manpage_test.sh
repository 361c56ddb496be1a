#!/usr/bin/env bash
# Lints the manual page: any warning or error fails.
# Usage: manpage_test.sh PAGE
set -uo pipefail
if ! command -v mandoc >/dev/null; then
  echo "mandoc is not installed (Debian package mandoc): the manual page was not checked"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
mandoc -T lint -W warning "$1"
