#!/bin/bash
# The README's install recipe through the Makefile, in a build directory of
# the test's own: a build made for the default prefix and then installed
# with "make install PREFIX=..." under another prefix is configured again
# for it, so the installed programs read the catalogs installed with them;
# CMAKE_FLAGS given to a configured build directory configure it again;
# "make uninstall" removes the files and says how many, and fails, saying
# why, when nothing is recorded.
#
# Usage: make_install_test.sh SOURCE_DIR BUILD_DIR (the second is unused)

set -u
source "$(dirname "$0")/checks.sh"
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
prefix=$work/prefix

# Runs make in the source directory on the test's build directory; leaves
# its output in $log and its status in $status. The test's make must not
# take the job server of the make that runs ctest, nor settings of the
# caller's environment.
run_make() {
  log=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u PREFIX -u DESTDIR -u CMAKE_FLAGS \
    make -C "$source_dir" --no-print-directory \
    BUILD="$build" "$@" 2>&1)
  status=$?
}

run_make build
check "make build" "0" "$status"
[ "$status" -eq 0 ] || { tail -n 30 <<<"$log"; exit 1; }
check "first configuration: prefix" "/usr/local" \
  "$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")"

run_make build
check "same settings: not configured again" "" "$(grep -e 'configuring' <<<"$log")"
run_make build CMAKE_FLAGS=-DVESK_BUG_ADDRESS=bugs@example.invalid
check "new CMAKE_FLAGS: configured again" \
  "vesk: configuring $build again: CMAKE_FLAGS changed to -DVESK_BUG_ADDRESS=bugs@example.invalid" \
  "$(grep -e 'configuring' <<<"$log")"
check "new CMAKE_FLAGS: in effect" "Report bugs to <bugs@example.invalid>." \
  "$("$build/vesk" --help | tail -n 1)"

run_make install PREFIX="$prefix"
check "make install PREFIX=: status" "0" "$status"
check "make install PREFIX=: configured again" \
  "vesk: configuring $build again: the install prefix changes from /usr/local to $prefix" \
  "$(grep -e 'configuring' <<<"$log")"
check "installed vesk runs" "vesk (tarnwick) 4.1" "$("$prefix/bin/vesk" --version | head -n 1)"
# The installed program finds the catalog installed with it. LANGUAGE is
# honoured only in a locale other than C and POSIX (glibc 2.41, Debian 13,
# counts C.UTF-8 with them): the system's first such locale, else
# de_DE.UTF-8 built from its source into the test's directory.
skipped=""
if [ -f "$prefix/share/locale/de/LC_MESSAGES/tarnwick.mo" ]; then
  message_env=()
  other=$(locale -a 2>/dev/null | grep -v -i -x -E '(c|posix)(\.utf-?8)?' | head -n 1)
  if [ -n "$other" ]; then
    message_env=(LC_ALL="$other")
  elif [ -f /usr/share/i18n/locales/de_DE ] && command -v localedef >/dev/null; then
    mkdir -p "$work/locales"
    localedef -i de_DE -f UTF-8 "$work/locales/de_DE.UTF-8" >/dev/null 2>&1
    [ -f "$work/locales/de_DE.UTF-8/LC_CTYPE" ] &&
      message_env=(LOCPATH="$work/locales" LC_ALL=de_DE.UTF-8)
  fi
  if [ ${#message_env[@]} -gt 0 ]; then
    check "installed vesk reads its catalog" "Geschrieben von den Entwicklern von vesk." \
      "$(env -i "${message_env[@]}" LANGUAGE=de "$prefix/bin/vesk" --version | sed -n 2p)"
  else
    skipped="no locale but C and POSIX to read the installed catalog in (package locales)"
  fi
fi
run_make run ARGS=--version
check "later runs keep the prefix" "" "$(grep -e 'configuring' <<<"$log")"

installed=$(cd "$prefix" && find . ! -type d | grep -c '')
run_make uninstall
check "make uninstall: status" "0" "$status"
check "make uninstall: summary" \
  "-- vesk: removed $installed of the $installed files recorded in $build/install_manifest.txt" \
  "$(tail -n 1 <<<"$log")"
check "files left" "" "$(cd "$prefix" && find . ! -type d)"
run_make uninstall
check "make uninstall again: fails" "2" "$status"
check "make uninstall again: says why" "1" \
  "$(tr -s ' \n' '  ' <<<"$log" | grep -c 'vesk: no install is recorded')"

# An install into a DESTDIR is removed from there by a plain uninstall,
# never from the prefix itself.
stage=$work/stage
run_make install DESTDIR="$stage"
check "make install DESTDIR=: status" "0" "$status"
check "make install DESTDIR=: nothing under the prefix" "" "$(cd "$prefix" && find . ! -type d)"
run_make uninstall
check "uninstall after DESTDIR: where" "1" \
  "$(grep -c -e "vesk: removing the files under DESTDIR=$stage, where they were installed" <<<"$log")"
check "uninstall after DESTDIR: files left" "" "$(cd "$stage" && find . ! -type d)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || exit 1
if [ -n "$skipped" ]; then
  echo "SKIP: $skipped; the other checks passed"
  exit 77
fi
