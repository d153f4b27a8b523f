#!/bin/sh
# Finds a directory for the fixture trees of the end-to-end tests on one
# kind of file system, so that the suite runs on both kinds whose reading
# order differs: a tmpfs (newest entry first) and a disk file system (ext4
# gives hash order).
#   fixture_dir.sh tmpfs|disk BUILD_DIR
# Prints the directory, or "SKIP: <reason>" when no directory of that kind
# can be used here. A directory is used when this user can make
# directories and run programs in it and, for root, uid 65534 can reach it
# (the tests that drop root run from there). For disk, BUILD_DIR/fixtures
# comes first, then /var/tmp and /tmp; for tmpfs, /tmp, then /dev/shm.
kind=$1
build=$2

# usable DIR: succeeds when DIR is fit for fixtures; says why not in $why.
usable() {
  if [ ! -d "$1" ]; then why="$why; $1 is missing"; return 1; fi
  type=$(stat -f -c %T "$1" 2>/dev/null)
  case "$kind:$type" in
    tmpfs:tmpfs) ;;
    tmpfs:* | disk:tmpfs | disk:ramfs) why="$why; $1 is on $type"; return 1;;
  esac
  probe=$(mktemp -d "$1/vesk-fixture-probe-XXXXXX" 2>/dev/null) ||
    { why="$why; $1 is not writable"; return 1; }
  printf '#!/bin/sh\nexit 0\n' >"$probe/run" && chmod 755 "$probe" "$probe/run"
  if ! "$probe/run" 2>/dev/null; then
    rm -rf "$probe"
    why="$why; programs cannot be run in $1"
    return 1
  fi
  rm -rf "$probe"
  if [ "$(id -u)" -eq 0 ]; then
    at=$(cd "$1" && pwd -P)
    while :; do
      case $(stat -c %A "$at") in
        ?????????[xt]) ;;
        *) why="$why; uid 65534 cannot reach $1 ($at is not searchable by others)"; return 1;;
      esac
      [ "$at" = / ] && break
      at=$(dirname "$at")
    done
  fi
  return 0
}

why=""
case $kind in
  disk)
    mkdir -p "$build/fixtures" 2>/dev/null && chmod 755 "$build/fixtures" 2>/dev/null
    candidates="$build/fixtures /var/tmp /tmp"
    name="a disk file system";;
  tmpfs)
    candidates="/tmp /dev/shm"
    name="a tmpfs";;
  *) echo "usage: fixture_dir.sh tmpfs|disk BUILD_DIR" >&2; exit 2;;
esac
for directory in $candidates; do
  if usable "$directory"; then
    (cd "$directory" && pwd -P)
    exit 0
  fi
done
echo "SKIP: no directory for fixtures on $name:${why#;}"
