#!/bin/bash
# Installs a build into a private DESTDIR with the prefix /usr/local, checks
# that the tree holds exactly the programs, manual pages, completion scripts
# and message catalogs, that the programs run from there, and that the
# uninstall script removes every installed file again.
#
# Usage: install_test.sh BUILD_DIR

set -u
source "$(dirname "$0")/checks.sh"
build=$1
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
stage=$work/stage
manifest=$build/install_manifest.txt

# Installing rewrites the build's manifest, which an earlier real install may
# need for its uninstall: keep it and put it back afterwards.
keep_manifest "$manifest" "$work"

if ! DESTDIR=$stage cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install failed"
  exit 1
fi
cp "$manifest" "$work/our-manifest"

# The expected tree; catalogs only when the build could compile them.
expected="usr/local/bin/quillo
usr/local/bin/tembo
usr/local/bin/vesk
usr/local/share/bash-completion/completions/quillo
usr/local/share/bash-completion/completions/tembo
usr/local/share/bash-completion/completions/vesk"
if grep -q '^VESK_MSGFMT:FILEPATH=/' "$build/CMakeCache.txt"; then
  while read -r language; do
    case $language in '' | '#'*) continue ;; esac
    expected+="
usr/local/share/locale/$language/LC_MESSAGES/tarnwick.mo
usr/local/share/locale/$language/LC_TIME/tarnwick.mo"
  done <"$source_dir/po/LINGUAS"
fi
expected+="
usr/local/share/man/man1/quillo.1
usr/local/share/man/man1/tembo.1
usr/local/share/man/man1/vesk.1
usr/local/share/zsh/site-functions/_vesk"
expected=$(sort <<<"$expected")

check "installed files" "$expected" "$(cd "$stage" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
check "manifest" "$(sed 's|^|/|' <<<"$expected")" "$(LC_ALL=C sort "$work/our-manifest")"

# The programs run from the tree and name themselves.
for variant in vesk tembo quillo; do
  program=$stage/usr/local/bin/$variant
  check "$variant is executable" "-rwxr-xr-x" "$(stat -c %A "$program")"
  check "$variant --version" "$variant (tarnwick) 4.1" "$("$program" --version | head -n 1)"
done

# Manual pages and completion scripts are the project's own files.
for page in vesk tembo quillo; do
  check "man page $page" "" "$(cmp "$source_dir/doc/$page.1" "$stage/usr/local/share/man/man1/$page.1" 2>&1)"
  check "bash completion for $page" "" \
    "$(cmp "$source_dir/completion/vesk.bash" "$stage/usr/local/share/bash-completion/completions/$page" 2>&1)"
done
if command -v groff >/dev/null; then
  for page in vesk tembo quillo; do
    check "groff warnings for $page.1" "" "$(groff -man -ww -z "$stage/usr/local/share/man/man1/$page.1" 2>&1)"
  done
fi

# The German catalog holds the translated "total" in both categories.
if command -v msgunfmt >/dev/null && [ -f "$stage/usr/local/share/locale/de/LC_MESSAGES/tarnwick.mo" ]; then
  for category in LC_MESSAGES LC_TIME; do
    check "de $category catalog" 'msgstr "insgesamt"' \
      "$(msgunfmt "$stage/usr/local/share/locale/de/$category/tarnwick.mo" | grep -A1 '^msgid "total"' | tail -n 1)"
  done
fi

# Uninstalling with the same DESTDIR leaves no file behind.
DESTDIR=$stage cmake -DMANIFEST="$work/our-manifest" -P "$build/vesk_uninstall.cmake" >"$work/uninstall.log" 2>&1
check "files left after uninstall" "" "$(cd "$stage" && find . ! -type d)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
