#!/usr/bin/env bash
# Sources the bash completion and checks what Tab offers at each place of a
# zelk command line, with the built zelk reading a real archive.
# Usage: completion_test.sh COMPLETION_FILE ZELK_BINARY
set -uo pipefail
completion=$(realpath "$1")
zelk_binary=$(realpath "$2")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/maps" "$work/sound/amb" "$work/progs" "$work/my mod"
ln -s "$zelk_binary" "$work/bin/zelk"
PATH=$work/bin:$PATH
cd "$work" || exit 1

printf 'a' >maps/e1m1.bsp
printf 'b' >maps/e1m2.bsp
printf 'c' >sound/amb/wind.wav
printf 'd' >progs/player.mdl
printf '#' >notes.txt
zelk game.pak -a maps/e1m1.bsp maps/e1m2.bsp sound/amb/wind.wav progs/player.mdl >/dev/null
cp game.pak OTHER.PAK
cp game.pak "my mod/mod.pak"
printf 'not an archive' >broken.pak

# shellcheck source=/dev/null
source "$completion"

fail=0
# check 'WORD|WORD|...' EXPECTED...: completes the last of the words as
# bash hands them over (as typed, quotes and backslashes included; an empty
# last word is a Tab after a blank) and compares the sorted offers with
# EXPECTED.
check() {
  local line=$1
  shift
  IFS='|' read -r -a COMP_WORDS <<<"$line"
  [[ $line == *"|" ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zelk zelk "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  want=$(printf '%s\n' "$@" | LC_ALL=C sort | paste -sd ' ')
  if [[ $got != "$want" ]]; then
    echo "'$line': offered [$got], expected [$want]"
    fail=1
  fi
}

# The archive: *.pak files in either case and folders, nothing else.
check 'zelk|' OTHER.PAK bin broken.pak game.pak maps "my mod" progs sound
check 'zelk|g' game.pak
check 'zelk|my' "my mod"
check 'zelk|my\ mod/' "my mod/mod.pak"
# Switches, anywhere; the mode once the archive is there.
check 'zelk|game.pak|-' -l -e -a -r -n -o -v -f -i -q -b -j -d -x --help --version
check 'zelk|game.pak|--h' --help
check 'zelk|game.pak|' -l -e -a -r -n
# Lump names of the archive on the command line, banner and empty line gone.
check 'zelk|game.pak|-e|' maps/e1m1.bsp maps/e1m2.bsp sound/amb/wind.wav progs/player.mdl
check 'zelk|game.pak|-e|maps/' maps/e1m1.bsp maps/e1m2.bsp
check 'zelk|-r|game.pak|s' sound/amb/wind.wav
check 'zelk|-v|game|-r|p' progs/player.mdl
check 'zelk|OTHER.PAK|-R|-v|maps/e1m2' maps/e1m2.bsp
check 'zelk|my\ mod/mod.pak|-e|p' progs/player.mdl
check 'zelk|game.pak|-n|maps/e1m1.bsp:maps/' maps/e1m1.bsp:maps/e1m1.bsp maps/e1m1.bsp:maps/e1m2.bsp
# Where zelk cannot read the archive, nothing is offered rather than its message.
check 'zelk|broken.pak|-e|'
check 'zelk|missing.pak|-r|'
# Files and folders for -a, for the file after a colon, and for @lists.
check 'zelk|game.pak|-a|n' notes.txt
check 'zelk|game.pak|-a|sound/' sound/amb
check 'zelk|game.pak|-a|lump:no' lump:notes.txt
check 'zelk|game.pak|-e|maps/e1m1.bsp:no' maps/e1m1.bsp:notes.txt
check 'zelk|game.pak|-e|@n' @notes.txt

# The usual COMP_WORDBREAKS split "lump:file" into three words.
COMP_WORDS=(zelk game.pak -e maps/e1m1.bsp : no)
COMP_CWORD=5
COMPREPLY=()
_zelk zelk no :
if [[ "${COMPREPLY[*]}" != notes.txt ]]; then
  echo "after a split colon: offered [${COMPREPLY[*]}], expected [notes.txt]"
  fail=1
fi

exit $fail
