#!/usr/bin/env bash
# A real engine loads what zelk writes. zelk builds an archive from files
# (a quake.rc and .cfg scripts that echo known text, nested folders, an
# empty lump, a large lump, a name of the longest length engines read),
# then changes it every way (append, replace with a bigger and with a
# smaller file, remove, rename, add a folder tree); after each step DarkPlaces loads it as
# BASE/id1/pak0.pak, headless and offline, and must find every lump with
# the right size, run every script, and find no lump that is gone.
#
# Usage: darkplaces_test.sh ZELK_BINARY
# Exit 77 (skipped) where the engine is not installed, except under CI.
set -uo pipefail
zelk=$(realpath "$1")

engine=$(command -v darkplaces-server || true)
[ -z "$engine" ] && [ -x /usr/games/darkplaces-server ] && engine=/usr/games/darkplaces-server
if [ -z "$engine" ]; then
  echo "darkplaces-server is not installed (Debian package darkplaces-server): the engine test was skipped"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/BASE/id1"
cd "$work/src" || exit 1

fail=0
step=""
# The archive's lumps as the steps leave them: lump name -> file whose bytes it holds.
declare -A lumps

# script FILE TEXT: a script lump that echoes TEXT, padded with comment
# lines to about PAD bytes.
script() {
  local file=$1 text=$2 pad=${3:-0}
  mkdir -p "$(dirname "$file")"
  {
    echo "echo $text"
    local i
    for ((i = 0; i < pad / 64; i++)); do
      printf '// %060d\n' "$i"
    done
  } >"$file"
}

zelkrun() {
  local out
  out=$("$zelk" "$@" </dev/null 2>&1)
  local rc=$?
  if [ $rc -ne 0 ]; then
    echo "[$step] zelk $*: exit $rc"
    printf '%s\n' "$out"
    fail=1
  fi
}

# Loads the archive in the engine and checks every lump of the model.
check() {
  cp work.pak "$work/BASE/id1/pak0.pak"
  local args=(-quake -noselfpack -nohome -basedir "$work/BASE" +set developer_loadfile 1 +path)
  local name
  for name in "${!lumps[@]}"; do
    args+=(+which "$name")
    case $name in
      *.cfg) args+=(+exec "$name") ;;
      *) args+=(+modelprecache "$name") ;;
    esac
  done
  for name in "$@"; do args+=(+which "$name"); done
  args+=(+quit)

  # A hard limit; timeout runs the engine in a process group of its own and
  # ends that group only.
  local log
  log=$(cd "$work" && timeout -k 5 60 "$engine" "${args[@]}" </dev/null 2>&1)
  local rc=$?
  if [ $rc -ne 0 ]; then
    echo "[$step] the engine ended with $rc"
    fail=1
  fi

  local bad=0
  grep -qF "$work/BASE/id1/pak0.pak (${#lumps[@]} files)" <<<"$log" || {
    echo "[$step] the engine did not see ${#lumps[@]} lumps in pak0.pak"
    bad=1
  }
  for name in "${!lumps[@]}"; do
    local size
    size=$(stat -c %s "${lumps[$name]}")
    grep -qxF "$name is in package pak0.pak" <<<"$log" || { echo "[$step] $name not found"; bad=1; }
    grep -qF "loaded file \"$name\" ($size bytes)" <<<"$log" || {
      echo "[$step] $name not loaded with $size bytes"
      bad=1
    }
    if [[ $name == *.cfg || $name == quake.rc ]]; then
      local text
      text=$(head -n 1 "${lumps[$name]}")
      text=${text#echo }
      grep -qF "$text" <<<"$log" || { echo "[$step] $name did not print \"$text\""; bad=1; }
    fi
  done
  for name in "$@"; do
    grep -qxF "$name isn't anywhere" <<<"$log" || { echo "[$step] $name is still there"; bad=1; }
  done
  if [ $bad -ne 0 ]; then
    printf '%s\n' "--- engine output:" "$log" "---"
    fail=1
  fi
}

# 1. A new archive from files: scripts, nested folders, an empty lump, a
#    large lump and a 55-character name.
step="create"
script quake.rc "quake-rc-ran"
script cfg/first.cfg "first-script-ran"
script maps/deep/er/nested.cfg "nested-script-ran"
: >empty.lmp
head -c 8000000 /dev/urandom >big.dat
long=sound/$(printf 'x%.0s' {1..45}).wav  # 55 characters
mkdir -p sound && head -c 5000 /dev/urandom >"$long"
zelkrun work.pak -a quake.rc cfg/first.cfg maps/deep/er/nested.cfg empty.lmp big.dat "$long"
for f in quake.rc cfg/first.cfg maps/deep/er/nested.cfg empty.lmp big.dat "$long"; do lumps[$f]=$f; done
check

# 2. Append a lump.
step="append"
script cfg/second.cfg "second-script-ran"
zelkrun work.pak -a cfg/second.cfg
lumps[cfg/second.cfg]=cfg/second.cfg
check

# 3. Replace a lump near the start with a bigger file.
step="replace bigger"
script new/first.cfg "first-script-grew" 20000
zelkrun work.pak -a cfg/first.cfg:new/first.cfg
lumps[cfg/first.cfg]=new/first.cfg
check

# 4. Replace the large lump with a smaller file.
step="replace smaller"
head -c 700000 /dev/urandom >new/big.dat
zelkrun work.pak -a big.dat:new/big.dat
lumps[big.dat]=new/big.dat
check

# 5. Remove a lump in the middle.
step="remove"
zelkrun work.pak -r maps/deep/er/nested.cfg
unset 'lumps[maps/deep/er/nested.cfg]'
check maps/deep/er/nested.cfg

# 6. Rename a lump into another folder.
step="rename"
zelkrun work.pak -n cfg/second.cfg:renamed/two.cfg
lumps[renamed/two.cfg]=${lumps[cfg/second.cfg]}
unset 'lumps[cfg/second.cfg]'
check cfg/second.cfg

# 7. Add a whole folder tree: every file under it, nested folders included.
step="add a tree"
script mod/autoexec/one.cfg "tree-script-one-ran"
script mod/autoexec/deeper/still/two.cfg "tree-script-two-ran"
head -c 300000 /dev/urandom >mod/progs.dat
zelkrun work.pak -a mod
for f in mod/autoexec/one.cfg mod/autoexec/deeper/still/two.cfg mod/progs.dat; do lumps[$f]=$f; done
check

exit $fail
