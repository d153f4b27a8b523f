#!/bin/bash
# Installs a build into a private DESTDIR under the prefix it was configured
# for, checks that the tree holds exactly the programs, manual pages,
# completion scripts and message catalogs, that the programs run from there,
# and that the uninstall script removes every installed file again, says
# how many, warns of files that are not there and fails without a manifest.
# An install under another prefix, whose catalogs the programs would not
# read, must stop before it writes anything.
#
# Usage: install_test.sh BUILD_DIR

set -u
source "$(dirname "$0")/checks.sh"
build=$1
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
stage=$work/stage
manifest=$build/install_manifest.txt
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
p=${prefix#/}

# Installing rewrites the build's manifest, which an earlier real install may
# need for its uninstall: keep it and put it back afterwards.
keep_manifest "$manifest" "$work"

# Another prefix than the configured one: refused, nothing written.
other=$work/other-stage
if grep -q '^VESK_MSGFMT:FILEPATH=/' "$build/CMakeCache.txt"; then
  log=$(DESTDIR=$other cmake --install "$build" --prefix "$prefix/elsewhere" 2>&1)
  check "install under another prefix fails" "1" "$?"
  check "install under another prefix: message" "1" \
    "$(tr -s ' \n' '  ' <<<"$log" | grep -c "vesk: nothing installed. The programs of .* read their message catalogs from $prefix/share/locale, but this install would put them in $prefix/elsewhere/share/locale")"
  check "install under another prefix writes nothing" "" "$(find "$other" 2>/dev/null)"
fi

if ! DESTDIR=$stage cmake --install "$build" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
cp "$manifest" "$work/our-manifest"
count=$(grep -c '' "$work/our-manifest")

# The expected tree; catalogs only when the build could compile them.
expected="$p/bin/quillo
$p/bin/tembo
$p/bin/vesk
$p/share/bash-completion/completions/quillo
$p/share/bash-completion/completions/tembo
$p/share/bash-completion/completions/vesk"
if grep -q '^VESK_MSGFMT:FILEPATH=/' "$build/CMakeCache.txt"; then
  while read -r language; do
    case $language in '' | '#'*) continue ;; esac
    expected+="
$p/share/locale/$language/LC_MESSAGES/tarnwick.mo
$p/share/locale/$language/LC_TIME/tarnwick.mo"
  done <"$source_dir/po/LINGUAS"
fi
expected+="
$p/share/man/man1/quillo.1
$p/share/man/man1/tembo.1
$p/share/man/man1/vesk.1
$p/share/zsh/site-functions/_vesk"
expected=$(sort <<<"$expected")

check "installed files" "$expected" "$(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
check "manifest" "$(sed 's|^|/|' <<<"$expected")" "$(LC_ALL=C sort "$work/our-manifest")"
check "DESTDIR recorded" "$stage" "$(cat "$build/install_destdir.txt")"

# The programs run from the tree and name themselves.
for variant in vesk tembo quillo; do
  program=$stage/$p/bin/$variant
  check "$variant is executable" "-rwxr-xr-x" "$(stat -c %A "$program")"
  check "$variant --version" "$variant (tarnwick) 4.1" "$("$program" --version | head -n 1)"
done

# Manual pages and completion scripts are the project's own files.
for page in vesk tembo quillo; do
  check "man page $page" "" "$(cmp "$source_dir/doc/$page.1" "$stage/$p/share/man/man1/$page.1" 2>&1)"
  check "bash completion for $page" "" \
    "$(cmp "$source_dir/completion/vesk.bash" "$stage/$p/share/bash-completion/completions/$page" 2>&1)"
done
if command -v groff >/dev/null; then
  for page in vesk tembo quillo; do
    check "groff warnings for $page.1" "" "$(groff -man -ww -z "$stage/$p/share/man/man1/$page.1" 2>&1)"
  done
fi

# The German catalog holds the translated "total" in both categories.
if command -v msgunfmt >/dev/null && [ -f "$stage/$p/share/locale/de/LC_MESSAGES/tarnwick.mo" ]; then
  for category in LC_MESSAGES LC_TIME; do
    check "de $category catalog" 'msgstr "insgesamt"' \
      "$(msgunfmt "$stage/$p/share/locale/de/$category/tarnwick.mo" | grep -A1 '^msgid "total"' | tail -n 1)"
  done
fi

# Uninstalling: a DESTDIR where nothing is installed removes nothing and
# fails; with a file gone, the rest is removed with a warning for it; then
# the record is gone and another uninstall fails, saying so.
uninstall() {
  cp "$work/our-manifest" "$work/manifest"
  log=$(cmake -DMANIFEST="$work/manifest" -P "$build/vesk_uninstall.cmake" 2>&1)
  status=$?
}
DESTDIR=$work/nowhere uninstall
check "uninstall, wrong DESTDIR: status" "1" "$status"
check "uninstall, wrong DESTDIR: summary" "1" \
  "$(tr -s ' \n' '  ' <<<"$log" | grep -c "removed 0 of the $count files recorded in $work/manifest; $count were not there: none of them is there")"
check "uninstall, wrong DESTDIR: files left" "$expected" "$(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"

rm "$stage/$p/bin/tembo"
DESTDIR=$stage uninstall
check "uninstall: status" "0" "$status"
check "uninstall: warning" "vesk: warning: not there, so not removed: $stage/$p/bin/tembo" \
  "$(grep -e 'warning' <<<"$log")"
check "uninstall: summary" \
  "-- vesk: removed $((count - 1)) of the $count files recorded in $work/manifest; 1 was not there" \
  "$(tail -n 1 <<<"$log")"
check "files left after uninstall" "" "$(cd "$stage" && find . ! -type d)"
check "manifest removed" "" "$(find "$work/manifest" 2>/dev/null)"

log=$(DESTDIR=$stage cmake -DMANIFEST="$work/manifest" -P "$build/vesk_uninstall.cmake" 2>&1)
check "uninstall without a manifest: status" "1" "$?"
check "uninstall without a manifest: message" "1" \
  "$(tr -s ' \n' '  ' <<<"$log" | grep -c "vesk: no install is recorded: $work/manifest is missing")"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
