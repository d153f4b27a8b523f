#!/bin/sh
# Lists the tests that a ctest run skipped, each with its reason, from the
# JUnit report that ctest wrote with --output-junit:
#   skip_summary.sh REPORT
# The reason is the message of a GoogleTest skip (the line after
# "<file>:<line>: Skipped") or the "SKIP: ..." line of a test script. Prints
# nothing when nothing was skipped; never fails the run it reports on.
report=$1
[ -f "$report" ] || exit 0
awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = 0; reason = ""; next_is_reason = 0
  }
  /<skipped/ { skipped = 1 }
  {
    line = $0; sub(/^[ \t]*<system-out>/, "", line)
    if (next_is_reason && reason == "") reason = line
    next_is_reason = 0
    if (line ~ /: Skipped$/) next_is_reason = 1
    if (line ~ /^SKIP: / && reason == "") reason = substr(line, 7)
  }
  /<\/testcase>/ {
    if (skipped) {
      if (reason == "") reason = "(no reason given)"
      listed = listed "  " unescape(name) ": " unescape(reason) "\n"
    }
  }
  END { if (listed != "") printf "Skipped tests, and why:\n%s", listed }
' "$report"
exit 0
