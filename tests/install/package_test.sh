#!/bin/bash
# Builds the Debian package the way users do (make package, which runs
# dpkg-buildpackage on a copy of the sources, here into a private
# directory) and checks it: the checkout and the install manifest of the
# build directory make uses are left alone; the control fields; the file
# list under /usr with compressed manual pages, the zsh completion where
# Debian's zsh finds it, the copyright file with the terms of LICENSE, the
# changelog and NEWS; the programs read their catalogs under /usr;
# lintian, when present, reports no error and no warning but the one of
# every first upload. Then dpkg installs the package into a private root
# (its own database, nothing of the live system touched), a program runs
# from there, and a purge leaves that root as it was before.
#
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
# Exit status 77 means skipped (no dpkg-buildpackage, or the build
# dependencies of debian/control are not installed; or, after every other
# check passed, no way to run dpkg as root).

set -u
source "$(dirname "$0")/checks.sh"
source_dir=$1 build=$2
command -v dpkg-buildpackage >/dev/null ||
  { echo "SKIP: dpkg-buildpackage is missing (package dpkg-dev)"; exit 77; }
if ! unmet=$(cd "$source_dir" && dpkg-checkbuilddeps 2>&1); then
  echo "SKIP: the package's build dependencies are missing: ${unmet##*: }"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The manifest of a user's install from the build directory make uses.
user_build=$work/user-build
mkdir -p "$user_build"
printf '/home/user/.local/bin/vesk\n/home/user/.local/bin/tembo' >"$user_build/install_manifest.txt"
manifest_before=$(cat "$user_build/install_manifest.txt")
# What debhelper would leave in a checkout it built in.
checkout() { (cd "$source_dir" && find debian . -maxdepth 1 ! -name 'build*' | LC_ALL=C sort); }
checkout_before=$(checkout)

# The recipe of the README, into a directory of the test's own; the test's
# make must not take the job server of the make that runs ctest.
if ! env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u CMAKE_FLAGS make -C "$source_dir" package \
  BUILD="$user_build" PACKAGE_BUILD="$work/deb" >"$work/package.log" 2>&1; then
  tail -n 40 "$work/package.log"
  echo "FAIL: make package failed"
  exit 1
fi
check "make package leaves the install manifest alone" "$manifest_before" \
  "$(cat "$user_build/install_manifest.txt")"
check "make package leaves the checkout alone" "$checkout_before" "$(checkout)"

architecture=$(dpkg --print-architecture 2>/dev/null || echo amd64)
package=$work/deb/tarnwick_4.1-1_${architecture}.deb
[ -f "$package" ] || { echo "FAIL: no package $package"; find "$work/deb" -maxdepth 1 -name '*.deb'; exit 1; }

field() { dpkg-deb -f "$package" "$1"; }
check "Package" "tarnwick" "$(field Package)"
check "Version" "4.1-1" "$(field Version)"
check "Section" "utils" "$(field Section)"
check "Maintainer" "the vesk developers <$(sed -n 's/^set(VESK_BUG_ADDRESS "\([^"]*\)".*/\1/p' \
  "$source_dir/CMakeLists.txt")>" "$(field Maintainer)"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  [[ ", $depends" == *", $library"* ]] && passed=$((passed + 1)) ||
    { failed=$((failed + 1)); echo "FAIL: Depends lacks $library: $depends"; }
done
check "Description summary" "directory lister: vesk, tembo and quillo" "$(field Description | head -n 1)"

# The files, all under /usr.
expected="usr/bin/quillo
usr/bin/tembo
usr/bin/vesk
usr/share/bash-completion/completions/quillo
usr/share/bash-completion/completions/tembo
usr/share/bash-completion/completions/vesk
usr/share/doc/tarnwick/NEWS.gz
usr/share/doc/tarnwick/changelog.Debian.gz
usr/share/doc/tarnwick/copyright"
for language in $(grep -v '^#' "$source_dir/po/LINGUAS"); do
  expected+=$'\n'"usr/share/locale/$language/LC_MESSAGES/tarnwick.mo"
  expected+=$'\n'"usr/share/locale/$language/LC_TIME/tarnwick.mo"
done
expected+="
usr/share/man/man1/quillo.1.gz
usr/share/man/man1/tembo.1.gz
usr/share/man/man1/vesk.1.gz
usr/share/zsh/vendor-completions/_vesk"
contents=$(dpkg-deb -c "$package")
check "package files" "$(LC_ALL=C sort <<<"$expected")" \
  "$(awk '$1 !~ /^d/ {print $NF}' <<<"$contents" | sed 's|^\./||' | LC_ALL=C sort)"
check "programs executable" "-rwxr-xr-x -rwxr-xr-x -rwxr-xr-x" \
  "$(awk '$1 !~ /^d/ && $NF ~ /bin\// {print $1}' <<<"$contents" | tr '\n' ' ' | sed 's/ $//')"
check "owned by root" "root/root" "$(awk '{print $2}' <<<"$contents" | sort -u)"

tree=$work/tree
dpkg-deb -x "$package" "$tree"
# gzip -9n: best compression, no file name, no time stamp (reproducible).
for page in vesk tembo quillo; do
  gz=$tree/usr/share/man/man1/$page.1.gz
  check "$page.1.gz holds the page" "" "$(gzip -dc "$gz" | cmp - "$source_dir/doc/$page.1" 2>&1)"
  check "$page.1.gz header" "1f 8b 08 00 00 00 00 00 02" "$(od -An -tx1 -N9 "$gz" | sed 's/^ //')"
done
check "changelog names the version" "tarnwick (4.1-1) unstable; urgency=medium" \
  "$(gzip -dc "$tree/usr/share/doc/tarnwick/changelog.Debian.gz" | head -n 1)"
check "NEWS" "" "$(gzip -dc "$tree/usr/share/doc/tarnwick/NEWS.gz" | cmp - "$source_dir/NEWS" 2>&1)"
copyright=$tree/usr/share/doc/tarnwick/copyright
check "copyright: machine-readable" \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" "$(head -n 1 "$copyright")"
check "copyright: licence" "License: Expat" "$(grep -e '^License:' "$copyright" | sort -u)"
check "copyright: the holder of LICENSE" \
  "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$(grep -e '^Copyright:' "$copyright")"
# The terms: LICENSE from the line after its copyright line, against the
# last paragraph of the copyright file, blank lines there written " .".
check "copyright: the terms of LICENSE" \
  "$(sed '1,/^Copyright (c)/d' "$source_dir/LICENSE" | sed '/./,$!d; s/^$/./')" \
  "$(awk '/^License:/ {body = ""; next} {body = body $0 "\n"} END {printf "%s", body}' "$copyright" |
    sed 's/^ //')"
check "programs read catalogs under /usr" "1" \
  "$(grep -c -a -e '/usr/share/locale' "$tree/usr/bin/vesk" | sed 's/^[1-9][0-9]*$/1/')"
check "no catalog directory of another prefix" "0" \
  "$(grep -c -a -e '/usr/local/share/locale' "$tree/usr/bin/vesk")"

# lintian, when present, on everything dpkg-buildpackage made: no errors,
# and no warning but the one that every first upload gets (a changelog
# entry that closes no bug). Every tag is printed.
if command -v lintian >/dev/null; then
  report=$(lintian --pedantic "$work/deb/tarnwick_4.1-1_${architecture}.changes" 2>&1 |
    grep -v -e '^running with root privileges is not recommended!$')
  [ -n "$report" ] && sed 's/^/  lintian: /' <<<"$report"
  check "lintian errors" "" "$(grep -e '^E:' <<<"$report")"
  check "lintian warnings" "" "$(grep -e '^W:' <<<"$report" | grep -v -e ' initial-upload-closes-no-bugs')"
fi

# dpkg into a private root: as root, or under fakeroot; otherwise skipped,
# since dpkg --root writes files owned by root.
run_dpkg=() skipped=""
if ! command -v dpkg >/dev/null; then
  skipped="dpkg is missing: the package was checked but not installed"
elif [ "$(id -u)" -eq 0 ]; then
  run_dpkg=(dpkg)
elif command -v fakeroot >/dev/null; then
  run_dpkg=(fakeroot dpkg --force-not-root)
else
  skipped="installing the package with dpkg --root needs root or fakeroot (running as uid $(id -u)); its other checks passed"
fi
if [ -n "$skipped" ]; then
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] || exit 1
  echo "SKIP: $skipped"
  exit 77
fi
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
dpkg_private() {
  local output status
  # dpkg looks for ldconfig and start-stop-daemon, which an ordinary
  # user's PATH may lack.
  output=$(PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin \
    "${run_dpkg[@]}" --root="$root" --log=/dev/null --force-depends "$@" 2>&1)
  status=$?
  [ -n "$output" ] && sed 's/^/  dpkg: /' <<<"$output"
  return $status
}
listing() { (cd "$root" && find . ! -path './var/lib/dpkg/*' | LC_ALL=C sort); }
before=$(listing)
dpkg_private -i "$package"
check "dpkg -i" "0" "$?"
check "dpkg status" "install ok installed" \
  "$("${run_dpkg[@]}" --root="$root" -s tarnwick 2>/dev/null | sed -n 's/^Status: //p')"
check "installed vesk runs" "vesk (tarnwick) 4.1" "$("$root/usr/bin/vesk" --version | head -n 1)"
dpkg_private --purge tarnwick
check "dpkg --purge" "0" "$?"
check "the root after purge is as before install" "$before" "$(listing)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
