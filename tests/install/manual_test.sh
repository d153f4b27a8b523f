#!/bin/bash
# Checks that the manual pages keep option names and literal words whole:
# each page is formatted at several line widths, and every line that ends
# in a hyphen must end a word that the page itself writes with that hyphen
# (a compound such as "human-readable"), never a word split by hyphenation;
# and every option name comes out as often as the page names it, so that a
# pager's search finds each of them.
#
# Usage: manual_test.sh SOURCE_DIR
# Exit status 77 means skipped (no groff).

set -u
source "$(dirname "$0")/checks.sh"
source_dir=$1
command -v groff >/dev/null || { echo "SKIP: groff is missing (package groff-base)"; exit 77; }
export LC_ALL=C

for page in vesk tembo quillo; do
  source=$source_dir/doc/$page.1
  # The page's words as typed, with its escaped dashes as plain ones.
  plain=$(sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\&//g' "$source")
  names=$(grep -o -e '--[a-z][a-z-]*[a-z]' <<<"$plain" | sort -u)
  for width in 40 52 60 66 78 100; do
    text=$(groff -man -Tutf8 -rLL=${width}n "$source" 2>/dev/null | sed 's/.\x08//g')
    # A line ending in a hyphen (U+2010 or "-") after a letter, joined to
    # the first word of the next line.
    split=$(awk '
      joined != "" { print joined "-" $1; joined = "" }
      /[[:alpha:]](\xe2\x80\x90|-)$/ { joined = $NF; sub(/(\xe2\x80\x90|-)$/, "", joined) }
    ' <<<"$text" | sed 's/[.,;:)]*$//')
    while read -r word; do
      [ -z "$word" ] && continue
      grep -qF -e "$word" <<<"$plain" && passed=$((passed + 1)) ||
        { failed=$((failed + 1)); echo "FAIL: $page.1 at $width columns splits a word: $word"; }
    done <<<"$split"
    for name in $names; do
      check "$page.1 at $width columns: $name" "$(grep -o -e "$name" <<<"$plain" | wc -l)" \
        "$(grep -o -e "$name" <<<"$text" | wc -l)"
    done
  done
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
