#!/bin/bash
# Builds the Debian package of a build with cpack into a temporary directory
# and checks its control fields and its file list; then installs it with
# dpkg into a private root (its own dpkg database, nothing of the live
# system touched), runs a program from there and purges it again.
#
# Usage: package_test.sh BUILD_DIR
# Exit status 77 means skipped (no cpack or dpkg-deb), or that the checks of
# the package passed but it could not be installed (no dpkg, or not root).

set -u
source "$(dirname "$0")/checks.sh"
build=$1
command -v cpack >/dev/null || { echo "SKIP: cpack is missing"; exit 77; }
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is missing"; exit 77; }

work=$(mktemp -d)
manifest=$build/install_manifest.txt
# cpack installs into its staging tree and rewrites the build's manifest on
# the way: keep the manifest of an earlier real install and put it back.
keep_manifest "$manifest" "$work"


if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") \
  >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
packages=("$work"/out/*.deb)
package=${packages[0]}
check "package file name" "tarnwick_4.1_$(dpkg --print-architecture 2>/dev/null || echo amd64).deb" \
  "$(basename "$package")"

field() { dpkg-deb -f "$package" "$1"; }
check "Package" "tarnwick" "$(field Package)"
check "Version" "4.1" "$(field Version)"
check "Section" "utils" "$(field Section)"
check "Maintainer" "$(sed -n 's/^VESK_BUG_ADDRESS:STRING=\(.*\)/the vesk developers <\1>/p' \
  "$build/CMakeCache.txt")" "$(field Maintainer)"
depends=$(field Depends)
for library in libc6 libstdc++6; do
  [[ ", $depends" == *", $library"* ]] && passed=$((passed + 1)) ||
    { failed=$((failed + 1)); echo "FAIL: Depends lacks $library: $depends"; }
done
check "Description summary" "directory lister: vesk, tembo and quillo" "$(field Description | head -n 1)"

# The file list: the programs, manual pages, completions and catalogs
# under the prefix whose catalogs the programs read.
localedir=$(sed -n 's/^VESK_LOCALEDIR:STRING=//p' "$build/CMakeCache.txt")
prefix=${localedir%/share/locale}
prefix=${prefix%/share/locale/}
files=$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | LC_ALL=C sort)
expected=""
for f in bin/quillo bin/tembo bin/vesk share/bash-completion/completions/quillo \
  share/bash-completion/completions/tembo share/bash-completion/completions/vesk \
  share/man/man1/quillo.1 share/man/man1/tembo.1 share/man/man1/vesk.1 \
  share/zsh/site-functions/_vesk; do
  expected+="${prefix#/}/$f"$'\n'
done
if [ -d "$build/locale" ]; then
  for mo in "$build"/locale/*/*/tarnwick.mo; do
    expected+="${prefix#/}/share/locale/${mo#"$build"/locale/}"$'\n'
  done
fi
check "package files" "$(LC_ALL=C sort <<<"${expected%$'\n'}")" "$files"
check "programs executable" "-rwxr-xr-x -rwxr-xr-x -rwxr-xr-x" \
  "$(dpkg-deb -c "$package" | awk '$1 !~ /^d/ && $NF ~ /bin\// {print $1}' | tr '\n' ' ' | sed 's/ $//')"

# dpkg accepts it: install into a private root, run, purge. dpkg refuses
# to install for anyone but root, even into a private root.
skipped=""
if ! command -v dpkg >/dev/null; then
  skipped="dpkg is missing: the package was not installed"
elif [ "$(id -u)" -ne 0 ]; then
  skipped="installing the package with dpkg needs root (running as uid $(id -u))"
else
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg_private() { dpkg --root="$root" --log=/dev/null --force-depends "$@" >>"$work/dpkg.log" 2>&1; }
  dpkg_private -i "$package" || { echo "dpkg -i failed:"; sed 's/^/  /' "$work/dpkg.log"; }
  check "dpkg status" "install ok installed" \
    "$(dpkg --root="$root" -s tarnwick 2>/dev/null | sed -n 's/^Status: //p')"
  check "installed vesk runs" "vesk (tarnwick) 4.1" "$("$root$prefix/bin/vesk" --version | head -n 1)"
  dpkg_private --purge tarnwick
  check "files left after purge" "" "$(find "$root" ! -type d ! -path "$root/var/lib/dpkg/*")"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ] || exit 1
if [ -n "$skipped" ]; then
  echo "SKIP: $skipped"
  exit 77
fi
