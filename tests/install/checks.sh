# Shared by the install-level test scripts: a comparison that counts passes
# and failures, and keeping the build's install manifest (which installing
# and packaging rewrite) so that an earlier real install can still be undone.

passed=0 failed=0

# check NAME EXPECTED ACTUAL: counts a pass, or prints the difference.
check() {
  local name=$1 expected=$2 actual=$3
  if [ "$expected" == "$actual" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name"
    diff <(echo "$expected") <(echo "$actual") | sed 's/^/  /'
  fi
}

# keep_manifest MANIFEST WORK: saves MANIFEST and the DESTDIR record beside
# it into WORK and, at exit, puts them back (or removes the ones the test
# wrote) and removes WORK.
keep_manifest() {
  kept_manifest=$1 kept_work=$2
  kept_destdir=$(dirname "$kept_manifest")/install_destdir.txt
  [ -f "$kept_manifest" ] && cp -p "$kept_manifest" "$kept_work/saved-manifest"
  [ -f "$kept_destdir" ] && cp -p "$kept_destdir" "$kept_work/saved-destdir"
  trap restore_manifest EXIT
}
restore_manifest() {
  if [ -f "$kept_work/saved-manifest" ]; then
    cp -p "$kept_work/saved-manifest" "$kept_manifest"
  else
    rm -f "$kept_manifest"
  fi
  if [ -f "$kept_work/saved-destdir" ]; then
    cp -p "$kept_work/saved-destdir" "$kept_destdir"
  else
    rm -f "$kept_destdir"
  fi
  rm -rf "$kept_work"
}
