#!/bin/bash
# End-to-end test of the German message catalog.
#
# Builds vesk a second time, bound to the catalogs of that build (the
# programs look their catalogs up in a directory fixed when they are built),
# makes a de_DE.UTF-8 locale available (the system's, or one generated with
# localedef into a private directory found through LOCPATH), and checks that
# messages, the help text, the "total" line, the time-stamp formats and the
# quotation marks of the locale quoting styles come out in German, and that
# the C locale and the category variables are honoured. For every language
# in po/LINGUAS it checks that the catalog translates every message and that
# old and recent time stamps of the long format are equally wide, so that
# the names after them line up.
#
# Usage: translation_test.sh SOURCE_DIR BUILD_DIR GENERATOR CXX_COMPILER
# Exit status 77 means skipped (no gettext tools or no German locale data).

set -u
source "$(dirname "$0")/checks.sh"
source_dir=$1 build_dir=$2 generator=$3 compiler=$4
work=$build_dir/translation-build

skip() {
  echo "SKIP: $*"
  exit 77
}

command -v msgfmt >/dev/null || skip "msgfmt is missing (package gettext)"

# The second build: only the program and the catalogs.
mkdir -p "$work"
if ! cmake -S "$source_dir" -B "$work" -G "$generator" -DCMAKE_CXX_COMPILER="$compiler" \
    -DVESK_TESTS=OFF -DVESK_LOCALEDIR="$work/locale" >"$work/configure.log" 2>&1 ||
  ! cmake --build "$work" --target vesk catalogs -j "$(nproc 2>/dev/null || echo 2)" \
    >"$work/build.log" 2>&1; then
  cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -40
  echo "FAIL: the second build failed"
  exit 1
fi
vesk=$work/vesk

# Finds a UTF-8 locale for a language: the system's when it has one, else
# one generated with localedef into a private directory. Sets locale_name
# and locale_env (the LOCPATH setting a private locale needs), or skips.
private=$work/locales
locale_for() {
  local language=$1 source name
  locale_name=$(locale -a 2>/dev/null | grep -i -m1 -e "^${language}_[A-Z]*\.utf-\?8$")
  locale_env=()
  [ -n "$locale_name" ] && return 0
  source=/usr/share/i18n/locales/${language}_${language^^}
  [ -f "$source" ] || source=$(find /usr/share/i18n/locales -name "${language}_*" 2>/dev/null | sort | head -n 1)
  [ -n "$source" ] && [ -f "$source" ] ||
    skip "no ${language} locale source in /usr/share/i18n/locales (package locales)"
  name=$(basename "$source").UTF-8
  locale_name=$name locale_env=(LOCPATH="$private")
  [ -f "$private/$name/LC_CTYPE" ] && return 0
  command -v localedef >/dev/null || skip "localedef is missing"
  local staging
  staging=$(mktemp -d "$work/locales.XXXXXX")
  localedef -i "${source##*/}" -f UTF-8 "$staging/$name" >"$work/localedef.log" 2>&1
  [ -f "$staging/$name/LC_CTYPE" ] || { cat "$work/localedef.log"; skip "localedef could not build $name"; }
  mkdir -p "$private"
  mv -T "$staging/$name" "$private/$name" 2>/dev/null
  rm -rf "$staging"
}

locale_for de
[ "${locale_name,,}" == de_de.utf8 ] || [ "${locale_name,,}" == de_de.utf-8 ] ||
  skip "the German locale found is $locale_name, not de_DE.UTF-8"
german_env=("${locale_env[@]}")

# Fixture: one old file (5 March 2001, 12:00 UTC) and one modified a minute ago.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir "$tree/dir"
: >"$tree/dir/old"
: >"$tree/dir/new"
touch -d @983793600 "$tree/dir/old"
recent=$(($(date +%s) - 60))
touch -d "@$recent" "$tree/dir/new"


# Runs vesk as "vesk" in the fixture, with a clean environment plus the
# given NAME=value words; the arguments follow "--".
# Leaves standard output in $out, standard error in $err, the status in $status.
run() {
  local -a env_words=()
  while [ "$1" != -- ]; do
    env_words+=("$1")
    shift
  done
  shift
  out=$(cd "$tree" && env -i PATH="$PATH" TZ=UTC "${german_env[@]}" "${env_words[@]}" \
    bash -c 'exec -a vesk "$0" "$@"' "$vesk" "$@" 2>"$tree/stderr")
  status=$?
  err=$(cat "$tree/stderr")
}

de=LC_ALL=de_DE.UTF-8
recent_stamp=$(env -i TZ=UTC "${german_env[@]}" LC_ALL=de_DE.UTF-8 date -d "@$recent" '+%d. %b %H:%M')

# The help text: usage line, a translated option line, the bug-report sentence.
run $de -- --help
check "help: usage line" "Aufruf: vesk [OPTION]... [DATEI]..." "$(head -n 1 <<<"$out")"
check "help: option line" "  -a, --all                  Einträge, die mit . beginnen, nicht verbergen" \
  "$(grep -e '--all ' <<<"$out")"
check "help: bug report" "Fehler bitte an <" "$(tail -n 1 <<<"$out" | cut -c1-17)"
check "help: status" 0 "$status"

run $de -- --version
check "version: authors line" "Geschrieben von den Entwicklern von vesk." "$(sed -n 2p <<<"$out")"
check "version: licence" "Sie dürfen dieses Programm nach den Bedingungen der MIT-Lizenz kopieren und" \
  "$(sed -n 5p <<<"$out")"

# The total line and both time-stamp formats.
run $de -- -lG dir
check "long: total line" "insgesamt 0" "$(head -n 1 <<<"$out")"
check "long: old stamp" "0 05. Mär  2001 old" "$(grep -o '0 05\..* old$' <<<"$out")"
check "long: recent stamp" "0 $recent_stamp new" "$(grep -o '0 [^ ]* [^ ]* [^ ]* new$' <<<"$out")"

run $de -- --full-time -G dir/old
check "full time stamp" "0 Mo 05. Mär 12:00:00 2001 dir/old" "$(grep -o '0 Mo .*' <<<"$out")"

# The categories are independent: the time formats follow LC_TIME, the
# messages LC_MESSAGES.
run LC_MESSAGES=C LC_TIME=de_DE.UTF-8 -- -lG dir
check "LC_TIME alone: total" "total 0" "$(head -n 1 <<<"$out")"
check "LC_TIME alone: stamp" "0 05. Mär  2001 old" "$(grep -o '0 05\..* old$' <<<"$out")"
run LC_MESSAGES=de_DE.UTF-8 LC_TIME=C -- -lG dir
check "LC_MESSAGES alone: total" "insgesamt 0" "$(head -n 1 <<<"$out")"
check "LC_MESSAGES alone: stamp" "0 Mar  5  2001 old" "$(grep -o '0 [^ ]* .* old$' <<<"$out")"

# The C locale translates nothing, whatever LANGUAGE says.
run LC_ALL=C LANGUAGE=de -- -lG dir
check "C locale: total" "total 0" "$(head -n 1 <<<"$out")"

# The quotation marks of the locale quoting styles.
run $de -- --quoting-style=locale dir/old
check "quoting style locale" "„dir/old“" "$out"
run $de -- --quoting-style=clocale dir/old
check "quoting style clocale" "„dir/old“" "$out"

# Diagnostics of our own.
run $de -- -w 0
check "invalid width" "vesk: ungültige Zeilenbreite: 0|1" "$err|$status"
run $de -- -T x
check "invalid tab size" "vesk: ungültige Tabulatorweite: x|1" "$err|$status"
run $de COLUMNS=abc -- dir/old
check "invalid COLUMNS" "vesk: ungültige Breite in der Umgebungsvariablen COLUMNS wird ignoriert: abc" "$err"
run $de -- --format=x dir
check "invalid keyword: diagnostic" "vesk: ungültiges Argument „x“ für „--format“" "$(head -n 1 <<<"$err")"
check "invalid keyword: list" $'Gültige Argumente sind:\n  - „verbose“, „long“\n  - „commas“' \
  "$(sed -n 2,4p <<<"$err")"
check "invalid keyword: hint" "„vesk --help“ gibt weitere Informationen.|1" "$(tail -n 1 <<<"$err")|$status"
run $de -- --color=a dir
check "ambiguous keyword" "vesk: mehrdeutiges Argument „a“ für „--color“" "$(head -n 1 <<<"$err")"
run $de -- --block-size=0 dir
check "invalid block size" "vesk: invalid Blockgröße \`0'|2" "$err|$status"
run $de VESK_COLORS=xx=1 -- --color=always dir/old
check "color variable" $'vesk: unbekanntes Präfix: xx\nvesk: nicht auswertbarer Wert in der Umgebungsvariablen VESK_COLORS' "$err"
run $de -- -H dir/old
check "-H warning" "vesk: Warnung: Die Bedeutung von „-H“ wird sich künftig ändern, damit sie POSIX" \
  "$(head -n 1 <<<"$err")"

# The write error at exit; the system's text after it is libc's own.
out=$(cd "$tree" && env -i PATH="$PATH" TZ=UTC "${german_env[@]}" $de \
  bash -c 'exec -a vesk "$0" "$@"' "$vesk" dir 2>&1 >/dev/full)
status=$?
check "write error" "vesk: Schreibfehler|1" "${out%%:*}: $(cut -d: -f2 <<<"$out" | sed 's/^ //')|$status"

# Every shipped language: each message translated, none fuzzy, and the long
# format's old and recent lines equally wide (the names "old" and "new"
# are; so are their sizes and owners).
# The messages are those of the sources as they are now, when xgettext and
# msgmerge can extract them, so that a new message without a translation
# is found; else those of the catalog.
template=""
if command -v xgettext >/dev/null && command -v msgmerge >/dev/null; then
  mkdir -p "$work/po"
  if cmake -DSOURCE_DIR="$source_dir" -DWORK_DIR="$work/po" -DOUTPUT="$work/po/current.pot" \
    -DXGETTEXT="$(command -v xgettext)" -DVERSION=4.1 \
    -DBUG_ADDRESS="$(sed -n 's/^VESK_BUG_ADDRESS:STRING=//p' "$build_dir/CMakeCache.txt")" \
    -P "$source_dir/po/extract.cmake" >"$work/po/extract.log" 2>&1; then
    template=$work/po/current.pot
  else
    cat "$work/po/extract.log"
    failed=$((failed + 1))
    echo "FAIL: the message template could not be extracted"
  fi
fi
while read -r language; do
  case $language in '' | '#'*) continue ;; esac
  catalog=$source_dir/po/$language.po
  if [ -n "$template" ]; then
    msgmerge --quiet --no-fuzzy-matching -o "$work/po/$language.po" "$catalog" "$template"
    catalog=$work/po/$language.po
  fi
  statistics=$(LC_ALL=C msgfmt --statistics -o /dev/null "$catalog" 2>&1)
  missing=$(grep -o -e '[0-9]* \(fuzzy\|untranslated\) [a-z]*' <<<"$statistics")
  check "$language: every message translated" "" "$missing"
  # Which ones, for whoever adds the translation to po/$language.po.
  [ -n "$missing" ] && command -v msgattrib >/dev/null &&
    { msgattrib --untranslated --no-obsolete "$catalog"; msgattrib --only-fuzzy --no-obsolete "$catalog"; } \
      2>/dev/null | grep -e '^msgid' | grep -v -x -e 'msgid ""' | sed 's/^/  /'
  locale_for "$language"
  listing=$(cd "$tree" && env -i PATH="$PATH" TZ=UTC "${locale_env[@]}" LC_ALL="$locale_name" \
    "$vesk" -l dir)
  widths=$(grep -e ' old$' -e ' new$' <<<"$listing" | while IFS= read -r line; do
    printf '%s' "$line" | env -i "${locale_env[@]}" LC_ALL="$locale_name" wc -L
  done | sort -u | wc -l)
  check "$language: old and recent lines equally wide" "1" "$widths"
  [ "$widths" == 1 ] || printf '  %s\n' "$listing"
done <"$source_dir/po/LINGUAS"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
