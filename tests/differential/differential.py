#!/usr/bin/env python3
"""Differential run: the same generated command lines on the same fixture
trees through two sides, comparing standard output, standard error and the
exit status byte for byte.

Two ways to choose the sides:
  --old DIR --new DIR      two builds (directories holding vesk, tembo,
                           quillo), the same environment for both;
  --bin DIR [--a-env N=V]... [--b-env N=V]... [--side N=V,N=V]...
                           one build, two environments (for example
                           --b-env VESK_THREADS=1 against the default), and
                           more sides, each compared with side A.
  --settings all           the A/B comparison at each thread setting in one
                           run (1, default, 4 forced, 2 forced), each side
                           A against side B at the same setting, and one
                           summary: the old-against-new gate of a change.
Every run reads a clock that steps at each reading (when the preload
library can be built), and the number of its readings is compared too.
Both sides run under the same argv[0] ("vesk", "tembo" or "quillo"), so
diagnostics that name the command compare equal. The binaries are copied
into a private directory that the unprivileged user can reach.

Exit status: 0 when every case is identical, 1 when any differs, 2 when the
run itself could not be set up.
"""

import argparse
import concurrent.futures
import difflib
import fcntl
import itertools
import os
import random
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
VARIANTS = ("vesk", "tembo", "quillo")
LOCALES = ("C", "C.UTF-8")
NOBODY = 65534
DAY = 86400


# ---------------------------------------------------------------------------
# Fixture trees

def hostile_names():
    """Names that break naive quoting, column measuring and parsing."""
    return [
        b"new\nline", b"tab\tname", b"cr\rname", b"\x01ctrl", b"del\x7f", b"esc\x1b[31mred",
        b"bad\xffutf8", b"\xc3\x28half", b"latin\xe9", b"caf\xc3\xa9", b"\xe6\xbc\xa2\xe5\xad\x97",
        b"e\xcc\x81combining", b"a\xe2\x80\x8bzero-width", b"\xf0\x9f\x98\x80emoji",
        b"\xe2\x80\xa8line-sep", b"\xc2\x85nel", b"\x80\x81cont", b"\xef\xbb\xbfbom",
        b"with space", b" leading space", b"trailing space ", b"single'quote", b'double"quote',
        b"back\\slash", b"-dash", b"--double-dash", b"-l", b"star*", b"eq=sign", b"at@",
        b"pipe|", b"colon:name", b"semi;colon", b"dollar$HOME", b"back`tick`", b"hash#",
        b"~tilde", b"question?", b"[brackets]", b"{braces}", b"!bang", b"&amp", b"paren(s)",
        b"...", b"..x", b"L" * 255, ("\u00e9" * 127).encode(), b"x" * 100 + b".tar.gz",
    ]


def set_times(path, mtime, atime):
    """Times in nanoseconds; the access time lies in the future so that
    reading the tree never moves it (the relatime rule leaves it alone
    while the access time is later than the modification time)."""
    atime = max(atime, mtime + 10**9)
    os.utime(path, ns=(atime, mtime), follow_symlinks=False)


class tree_builder:
    def __init__(self, top, now):
        self.top = top
        self.now = now
        self.count = 0
        self.later = []  # (path, mtime) of directories, set once they are full

    def stamp(self):
        """A deterministic spread of times: old, very old, recent, future."""
        self.count += 1
        n = self.count
        choices = [
            1000000000 + n * 7919,            # 2001
            1577836800 + n * 3600 * 13,       # 2020
            self.now - 2 * DAY - n * 61,      # recent
            self.now - 400 * DAY + n,         # more than six months ago
            self.now + 30 * DAY + n,          # future
        ]
        mtime = choices[n % len(choices)] * 10**9 + (n * 1237) % 10**9
        atime = (self.now + 3600 + n * 977) * 10**9 + n
        return mtime, atime

    def file(self, rel, size=0, mode=0o644, sparse=False, data=None):
        path = os.path.join(self.top, rel)
        with open(path, "wb") as f:
            if data is not None:
                f.write(data)
            elif sparse:
                f.truncate(size)
            elif size:
                f.write(bytes((i * 31 + 7) & 0xFF for i in range(min(size, 4096))) *
                        (size // 4096) + b"z" * (size % 4096))
        os.chmod(path, mode)
        set_times(path, *self.stamp())
        return path

    def dir(self, rel, mode=0o755):
        path = os.path.join(self.top, rel)
        os.mkdir(path)
        self.later.append((path, mode, self.stamp()))
        return path

    def link(self, rel, target):
        path = os.path.join(self.top, rel)
        os.symlink(target, path)
        set_times(path, *self.stamp())
        return path

    def fifo(self, rel):
        path = os.path.join(self.top, rel)
        os.mkfifo(path)
        set_times(path, *self.stamp())

    def sock(self, rel):
        path = os.path.join(self.top, rel)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(path)
        s.close()
        set_times(path, *self.stamp())

    def device(self, rel, kind, major, minor):
        path = os.path.join(self.top, rel)
        os.mknod(path, kind | 0o640, os.makedev(major, minor))
        set_times(path, *self.stamp())

    def finish(self):
        for path, mode, times in reversed(self.later):
            os.chmod(path, mode)
            set_times(path, *times)


def build_fixtures(top, root, notes):
    """The tree every case runs in (its top is the working directory);
    returns the time its stamps were made around."""
    now = int(time.time())
    t = tree_builder(top, now)
    os.mkdir(top)

    for name in ("README", "Makefile", "a.c", "b.C", "c.txt", "archive.tar.gz", "backup~",
                 ".hidden", ".hidden~", ".config.d", "zeta", "Alpha", "_under", "1number"):
        t.file(name.encode(), size=len(name) * 37)
    t.file(b"script.sh", size=40, mode=0o755)
    t.file(b"-dash", size=2)

    t.dir(b"hostile")
    for i, name in enumerate(hostile_names()):
        t.file(b"hostile/" + name, size=i * 13)
    t.link(b"hostile/link\nto newline", b"new\nline")
    t.link(b"hostile/link-bad", b"bad\xffutf8")
    t.link(b"hostile/long-target", b"../" * 300 + b"nowhere")
    t.dir(b"hostile/dir\nwith newline")
    t.file(b"hostile/dir\nwith newline/inside")
    t.dir(b"hostile/dir:colon")
    t.file(b"hostile/dir:colon/x:y")
    t.dir(b"hostile/dir \xff bad")
    t.file(b"hostile/dir \xff bad/f")

    t.dir(b"kinds")
    t.file(b"kinds/regular", size=10)
    t.file(b"kinds/exec", size=10, mode=0o755)
    t.file(b"kinds/setuid", size=10, mode=0o4755)
    t.file(b"kinds/setgid", size=10, mode=0o2755)
    t.file(b"kinds/setuid-noexec", size=10, mode=0o4644)
    t.file(b"kinds/all-perms", size=1, mode=0o7777)
    t.file(b"kinds/no-perms", size=1, mode=0o000)
    t.dir(b"kinds/dir")
    t.file(b"kinds/dir/inner")
    t.dir(b"kinds/sticky", mode=0o1777)
    t.dir(b"kinds/other-writable", mode=0o777)
    t.dir(b"kinds/sticky-only", mode=0o1755)
    t.link(b"kinds/link-file", b"regular")
    t.link(b"kinds/link-dir", b"dir")
    t.link(b"kinds/link-exec", b"exec")
    t.link(b"kinds/dangling", b"no-such-target")
    t.link(b"kinds/link-to-link", b"link-file")
    t.link(b"kinds/link-to-dangling", b"dangling")
    t.link(b"kinds/loop-a", b"loop-b")
    t.link(b"kinds/loop-b", b"loop-a")
    t.link(b"kinds/self", b"self")
    t.link(b"kinds/absolute-dev", b"/dev/null")
    t.link(b"kinds/up", b"../sub")
    t.fifo(b"kinds/fifo")
    t.sock(b"kinds/socket")
    t.link(b"kinds/link-fifo", b"fifo")
    t.file(b"kinds/hard1", size=5)
    os.link(os.path.join(top, b"kinds/hard1"), os.path.join(top, b"kinds/hard2"))
    if root:
        t.device(b"kinds/char-dev", stat.S_IFCHR, 1, 3)
        t.device(b"kinds/block-dev", stat.S_IFBLK, 8, 1)
        t.device(b"kinds/big-minor", stat.S_IFCHR, 4095, 1048575)
        t.link(b"kinds/link-char", b"char-dev")
    else:
        notes.append("not root: no device files in the fixture")

    t.dir(b"sizes")
    for size in (0, 1, 511, 512, 513, 1023, 1024, 1025, 4096, 4097, 999999, 1048576, 3 * 1048576 + 7):
        t.file(b"sizes/s%d" % size, size=size)
    for size in (10**9, 999999999999, 2**40 + 1, 5 * 10**12):
        t.file(b"sizes/sparse%d" % size, size=size, sparse=True)

    t.dir(b"times")
    for i, seconds in enumerate((0, 1, -DAY * 365, 2**31 - 1, 2**31, 2**33, now - 180 * DAY,
                                 now - 183 * DAY + 3 * DAY, now - 3600, now + 3600 * 5, now + 400 * DAY)):
        p = t.file(b"times/t%02d" % i)
        set_times(p, seconds * 10**9 + i, (now + 7200 + i) * 10**9)
    for i in range(4):
        p = t.file(b"times/same%d" % (3 - i))
        set_times(p, 1600000000 * 10**9, (now + 9000) * 10**9)
    for i in range(3):
        p = t.file(b"times/ns%d" % i)
        set_times(p, 1600000000 * 10**9 + (2 - i), (now + 9000 + i) * 10**9)
    # Stamps no calendar converts, printed as seconds; kept whole on a tmpfs,
    # cut to its range by a file system that cannot hold them.
    for name, seconds in ((b"times/far-future", 2**63 - 1), (b"times/far-past", -2**63)):
        p = t.file(name)
        try:
            os.utime(p, ns=((now + 7200) * 10**9, seconds * 10**9))
        except (OSError, OverflowError):
            notes.append("%s: the file system takes no such stamp" % name.decode())

    t.dir(b"versions")
    for name in (b"file1", b"file2", b"file10", b"file9", b"file01", b"v1.10", b"v1.9", b"v1.9.1",
                 b"1.0-rc1", b"1.0", b"a.b.c", b"a.b", b"noext", b".dotfile", b"x.C", b"x.c",
                 b"pkg-1.2.tar.gz", b"pkg-1.10.tar.gz", b"abc~", b"z.", b"0", b"00", b"007"):
        t.file(b"versions/" + name, size=len(name))

    t.dir(b"sub")
    t.dir(b"sub/a")
    t.dir(b"sub/a/b")
    t.dir(b"sub/a/b/c")
    t.dir(b"sub/empty")
    t.dir(b"sub/.hidden-dir")
    t.file(b"sub/.hidden-dir/secret")
    t.file(b"sub/top-file", size=3)
    t.file(b"sub/a/one.c", size=300)
    t.file(b"sub/a/two~", size=2)
    t.file(b"sub/a/b/deep", size=7000)
    t.file(b"sub/a/b/c/deepest\nnl", size=1)
    t.link(b"sub/a/b/c/back-up", b"../../../empty")
    t.link(b"sub/link-to-a", b"a")

    t.dir(b"errors")
    t.dir(b"errors/unreadable", mode=0o000)
    t.file(b"errors/unreadable/hidden-inside")
    t.dir(b"errors/no-search", mode=0o644)
    t.file(b"errors/no-search/f1")
    t.dir(b"errors/no-search/d1")
    t.link(b"errors/no-search/l1", b"f1")
    t.dir(b"errors/no-list", mode=0o311)
    t.file(b"errors/no-list/f")
    t.file(b"errors/unreadable-file", mode=0o000)
    t.link(b"errors/link-to-unreadable", b"unreadable")
    t.link(b"errors/link-into-no-search", b"no-search/f1")
    t.link(b"errors/dangling", b"missing/deeper")
    t.dir(b"errors/nested")
    t.dir(b"errors/nested/locked", mode=0o000)
    t.file(b"errors/nested/ok")

    t.dir(b"owners")
    for name, uid, gid in ((b"root-root", 0, 0), (b"nobody", NOBODY, NOBODY),
                           (b"unnamed", 12345, 54321), (b"mixed", 0, 54321),
                           (b"huge-id", 4000000000, 4000000001)):
        p = t.file(b"owners/" + name, size=1)
        if root:
            os.lchown(p, uid, gid)
    if not root:
        notes.append("not root: fixture owners are all the current user")

    t.dir(b"gone")
    t.file(b"gone/keep", size=1)
    t.file(b"gone/vanish-file", size=2)
    t.dir(b"gone/vanish-dir")
    t.file(b"gone/vanish-dir/inner")
    t.link(b"gone/vanish-link", b"keep")
    t.link(b"gone/points-at-vanished", b"vanish-file")

    # Large enough for any work split across threads: one wide directory and
    # a forest of small ones, with errors scattered through both.
    t.dir(b"many")
    order = list(range(3000))
    random.Random(3000).shuffle(order)
    for i in order:
        name = b"many/n%05d" % i
        if i % 89 == 0:
            t.file(b"many/vanish-%05d" % i)
        elif i % 97 == 0:
            t.link(name + b".dangling", b"no-such-%d" % i)
        elif i % 50 == 0:
            t.dir(name + b".d")
            t.file(name + b".d/inside")
        elif i % 10 == 3:
            t.link(name + b".link", b"n%05d" % (i - 1))
        elif i % 501 == 0:
            t.fifo(name + b".fifo")
        else:
            t.file(name + (b".txt", b".c", b"", b"~", b".tar.gz")[i % 5], size=(i * 7919) % 20000)
    t.dir(b"forest")
    for d in range(20):
        top_dir = b"forest/d%02d" % d
        t.dir(top_dir, mode=0o000 if d == 7 else 0o755)
        for f in range(30):
            t.file(top_dir + b"/f%02d" % f, size=f * 100)
        t.link(top_dir + b"/to-sibling", b"../d%02d" % ((d + 1) % 20))
        for sdir in range(3):
            inner = top_dir + b"/s%d" % sdir
            t.dir(inner, mode=0o644 if (d, sdir) == (13, 1) else 0o755)
            for f in range(10):
                t.file(inner + b"/g%d" % f, size=f)
            if d % 6 == 0:
                t.file(inner + b"/vanish-me")
                t.dir(inner + b"/vanish-dir")

    t.finish()
    set_times(top, 1500000000 * 10**9, (now + 3600) * 10**9)
    return now


def release_tree(path):
    """Unlocks the locked directories (walking from the top, so each is
    opened only after it was unlocked) and removes the tree."""
    os.chmod(path, 0o755)
    for dirpath, dirnames, _ in os.walk(path):
        for d in dirnames:
            full = os.path.join(dirpath, d)
            if not os.path.islink(full):
                os.chmod(full, 0o755)
    shutil.rmtree(path, ignore_errors=True)


# ---------------------------------------------------------------------------
# Generated cases

def pick(rng, items):
    return items[rng.randrange(len(items))]


FORMATS = ["-l", "-1", "-C", "-x", "-m", "-o", "-g", "-f", "--full-time",
           "--format=verbose", "--format=long", "--format=commas", "--format=horizontal",
           "--format=across", "--format=vertical", "--format=single-column", "--format=c",
           "--format=verb", "--format=s", "--for=long"]
SORTS = ["-t", "-S", "-X", "-v", "-U", "-r", "-r", "--sort=none", "--sort=time", "--sort=size",
         "--sort=extension", "--sort=version", "--sort=t", "--sort=s", "--reverse"]
TIMES = ["-c", "-u", "--time=atime", "--time=access", "--time=use", "--time=ctime",
         "--time=status", "--time=a"]
FILTERS = ["-a", "-A", "-B", "-d", "-R", "-L", "-H", "--all", "--almost-all", "--ignore-backups",
           "--directory", "--recursive", "--dereference", "--rec", "--dir"]
IGNORES = ["*.c", ".*", "a*", "*", "sub", "[a-c]*", "\\*", "*~", "s*", "*e*"]
SIZES = ["-i", "-s", "-h", "--si", "-k", "--inode", "--size", "--human-readable", "--kilobytes",
         "-sh", "-si"]
BLOCK_SIZES = ["1", "512", "1K", "1KB", "1M", "1MB", "1G", "1024", "4096", "human-readable",
               "si", "h", "s", "1kB", "2k", "1E", "1Y", "10M", "0x400", "010", "1K0"]
IDS = ["-n", "-G", "--numeric-uid-gid", "--no-group"]
INDICATORS = ["-F", "-p", "--classify", "--file-type", "--indicator-style=none",
              "--indicator-style=classify", "--indicator-style=file-type", "--indicator-style=c",
              "--indicator-style=f"]
QUOTES = ["-Q", "-b", "-q", "-N", "--literal", "--escape", "--quote-name", "--hide-control-chars",
          "--show-control-chars", "--quoting-style=literal", "--quoting-style=shell",
          "--quoting-style=shell-always", "--quoting-style=c", "--quoting-style=escape",
          "--quoting-style=locale", "--quoting-style=clocale", "--quoting-style=shell-a",
          "--quoting-style=e"]
WIDTHS = ["1", "2", "10", "20", "33", "40", "79", "80", "100", "132", "200", "1000", "0x50",
          "080", "100x", "2147483647"]
TABS = ["0", "1", "2", "3", "4", "8", "16", "100"]
COLORS = ["--color", "--color=always", "--color=never", "--color=auto", "--color=tty",
          "--color=if-tty", "--color=yes", "--color=no", "--color=none", "--color=force",
          "--color=t", "--color=n", "--colo=always"]
POSMARK = ["-D", "--posmark"]
BAD = ["-Z", "-y", "--bogus", "--al", "-w0", "-wabc", "-w", "-w-5", "-w99999999999", "-T-1",
       "-Tx", "-T", "-I", "--format=v", "--format=bogus", "--format=", "--sort=name",
       "--sort=bogus", "--time=mtime", "--time=bogus", "--color=a", "--color=bogus",
       "--indicator-style=bogus", "--quoting-style=ESCAPE", "--quoting-style=l",
       "--quoting-style=bogus", "--block-size=0", "--block-size=-1", "--block-size=1Q",
       "--block-size=99999999999", "--block-size=", "--block-size=1KiB", "--block-size=x",
       "--width=0", "--tabsize=-3", "--help=x", "--all=yes", "--help", "--version"]

OPERANDS = [".", "sub", "hostile", "kinds", "sizes", "times", "versions", "errors", "owners",
            "gone", "kinds/link-dir", "kinds/dangling", "kinds/loop-a", "kinds/fifo",
            "kinds/socket", "kinds/regular", "kinds/dir", "errors/unreadable",
            "errors/no-search", "errors/no-list", "errors/unreadable-file",
            "errors/link-to-unreadable", "errors/no-search/f1", "missing-name",
            "sub/a/b", "sub/link-to-a", "hostile/dir\nwith newline", "hostile/dir:colon",
            "hostile/new\nline", "hostile/-dash", "README", ".hidden", "..", "gone/vanish-file",
            "gone/vanish-dir", "sub/empty", "kinds/char-dev", "kinds/up", "times/t05", "a.c",
            "many", "forest", "forest/d07", "forest/d13", "many/n00001.c",
            # A link operand to a directory takes the target's path as its
            # name: with its target also given, two operands tie.
            "sub/a", ("kinds/dir", "kinds/link-dir"), ("kinds/link-dir", "kinds/dir"),
            # Awkward operands: the empty name (also among others), "-",
            # trailing slashes on directories, links and files, a doubled
            # slash, missing names with and without a slash, and the same
            # operand twice.
            "", "-", "sub/", "sub//", "kinds/link-dir/", "kinds/dangling/", "README/",
            "//x", "./sub/../README", "missing/", "missing-name/deeper",
            ("README", "", "missing-name"), ("", ""), ("README", "README"), ("sub", "sub"),
            ("kinds/link-dir", "kinds/link-dir"), ("kinds/dangling", "kinds/dangling"),
            ("missing-name", "missing-name"), (".", ".."), ("times", "times/")]

ENVS = {
    "COLUMNS": ["40", "100", "0", "100x", "", "abc", "-3", "1", "99999999999", "200"],
    "TABSIZE": ["0", "4", "8", "", "x", "-1", "3"],
    "QUOTING_STYLE": ["escape", "ESCAPE", "sh", "shell", "c", "locale", "clocale", "literal",
                      "bogus", "shell-always", "Shell-A"],
    "BLOCK_SIZE": ["512", "1K", "human-readable", "si", "bogus", "1M", "0", "1kB"],
    "VESK_BLOCK_SIZE": ["1", "4096", "h", "bogus", "2K", "1kB", "si", "-5"],
    "POSIXLY_CORRECT": ["1", ""],
}
# Seconds the clock moves at each reading: standing still, a second, an
# hour, more than a day, a few days, more than a month. A listing that reads
# it once more or less, or at another line, then shows other stamps.
CLOCK_STEPS = [0, 1, 3600, 100000, 3 * DAY, 40 * DAY]

VESK_COLORS = ["", "di=01;34:ln=01;36", "ln=target", "or=31:mi=05;31", "ln=target:or=41:mi=42",
               "*.c=32:*.tar.gz=01;31:*.C=35", "ec=\\e[0m", "lc=\\033[:rc=m:no=\\x30",
               "fi=00:ex=01;32:no=00", "xx=1", "di", "di=\\", "*.c", "di=^[[1m",
               "do=01;35:so=01;35:pi=33:bd=01;33:cd=01;33", "ln=01;36:or=40;31;01:mi=01;05;37;41",
               "*~=90:*.sh=01;32:ex=", "fi=:di=:ln=", "*=7", "rc=\\:", "no=1:fi=2:ec=3",
               "mi=:or=", "\\", "di=\\7777", "*\\x2e=1"]


def option_words(rng):
    """One option (one or two words) drawn from the pools, invalid ones rarely."""
    r = rng.random()
    if r < 0.16:
        return [pick(rng, FORMATS)]
    if r < 0.30:
        return [pick(rng, SORTS)]
    if r < 0.37:
        return [pick(rng, TIMES)]
    if r < 0.47:
        return [pick(rng, FILTERS)]
    if r < 0.51:
        pat = pick(rng, IGNORES)
        return pick(rng, [["-I", pat], ["-I" + pat], ["--ignore=" + pat], ["--ignore", pat]])
    if r < 0.58:
        return [pick(rng, SIZES)]
    if r < 0.61:
        value = pick(rng, BLOCK_SIZES)
        return pick(rng, [["--block-size=" + value], ["--block-size", value]])
    if r < 0.65:
        return [pick(rng, IDS)]
    if r < 0.71:
        return [pick(rng, INDICATORS)]
    if r < 0.79:
        return [pick(rng, QUOTES)]
    if r < 0.83:
        value = pick(rng, WIDTHS)
        return pick(rng, [["-w", value], ["-w" + value], ["--width=" + value]])
    if r < 0.86:
        value = pick(rng, TABS)
        return pick(rng, [["-T", value], ["-T" + value], ["--tabsize=" + value]])
    if r < 0.91:
        return [pick(rng, COLORS)]
    if r < 0.94:
        return [pick(rng, POSMARK)]
    if r < 0.975:
        return [pick(rng, BAD)]
    return [pick(rng, ["-1", "-l", "-a", "-R"]), "--"]


def group_short_flags(rng, words):
    """Sometimes joins single short flags into one word (-l -a -> -la)."""
    if rng.random() >= 0.3:
        return words
    flags = [w for w in words if len(w) == 2 and w[0] == "-" and w[1] not in "-wTI"]
    if len(flags) < 2:
        return words
    joined = "-" + "".join(w[1] for w in flags)
    rest = [w for w in words if w not in flags]
    return [joined] + rest


class case:
    def __init__(self, variant, locale, env, argv, user, output, vanish, clock):
        self.variant = variant
        self.locale = locale
        self.env = env            # tuple of (name, value)
        self.argv = argv          # tuple of bytes, without argv[0]
        self.user = user          # None, or the uid/gid to run as
        self.output = output      # "pipe", "merged" (stderr into the same pipe),
                                  # "full" (/dev/full), "broken" (a pipe with no
                                  # reader), or a terminal's width
        self.vanish = vanish      # preload the vanishing-entries shim
        self.clock = clock        # (start, step) of the stepping clock, or None

    def key(self):
        return (self.variant, self.locale, self.env, self.argv, self.user, self.output,
                self.vanish, self.clock)

    def describe(self):
        parts = ["LC_ALL=" + self.locale]
        parts += ["%s=%s" % (name, shell_word(value.encode())) for name, value in self.env]
        preloads = [name for name, on in (("vanish.so", self.vanish),
                                          ("libstepping_clock.so", self.clock)) if on]
        if preloads:
            parts.append("LD_PRELOAD=" + ":".join(preloads))
        if self.clock:
            parts.append("VESK_CLOCK_START=%d VESK_CLOCK_STEP=%d" % self.clock)
        parts.append(self.variant)
        parts += [shell_word(a) for a in self.argv]
        text = " ".join(parts)
        if self.user is not None:
            text += "   [as uid %d]" % self.user
        if isinstance(self.output, int):
            text += "   [stdout: terminal of width %d]" % self.output
        elif self.output == "merged":
            text += "   [stdout and stderr: one pipe]"
        elif self.output == "full":
            text += "   [stdout: /dev/full]"
        elif self.output == "broken":
            text += "   [stdout: a pipe with no reader]"
        return text


def shell_word(word):
    """Quotes bytes for a report line that can be pasted into a shell."""
    if word and all(c in b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=.,/:+%@"
                    for c in word):
        return word.decode()
    if all(32 <= c < 127 for c in word) and b"'" not in word:
        return "'" + word.decode() + "'"
    out = []
    for c in word:
        if c == ord("'"):
            out.append("\\'")
        elif c == ord("\\"):
            out.append("\\\\")
        elif 32 <= c < 127:
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    return "$'" + "".join(out) + "'"


def generate_cases(count, seed, root, variants, locales, terminals, vanish_ok, clock_start,
                   skip=()):
    rng = random.Random(seed)
    seen = set()
    cases = []
    attempts = 0
    while len(cases) < count and attempts < count * 50:
        attempts += 1
        words = []
        for _ in range(rng.choice((0, 1, 1, 2, 2, 2, 3, 3, 4, 5))):
            words += option_words(rng)
        if rng.random() < 0.08:
            # Position marks count every byte of a long listing: more of them.
            words += ["-D"] + (["-l"] if rng.random() < 0.6 else [])
        words = group_short_flags(rng, words)
        operands = []
        for _ in range(rng.choice((0, 0, 1, 1, 1, 2, 3))):
            chosen = pick(rng, OPERANDS)
            operands += list(chosen) if isinstance(chosen, tuple) else [chosen]
        if operands and rng.random() < 0.25:
            # Operands among the options: the parser moves them behind.
            pos = rng.randrange(len(words) + 1)
            argv = words[:pos] + operands[:1] + words[pos:] + operands[1:]
        else:
            argv = words + operands
        if rng.random() < 0.05:
            # After "--" a word with a leading dash is a name.
            argv += ["--", pick(rng, ["-dash", "-l", "--help"])]
        env = []
        for name, values in ENVS.items():
            if rng.random() < 0.08:
                env.append((name, pick(rng, values)))
        if any(w.startswith("--colo") for w in argv) and rng.random() < 0.7:
            env.append(("VESK_COLORS", pick(rng, VESK_COLORS)))
        user = NOBODY if root and rng.random() < 0.3 else None
        r = rng.random()
        output = "pipe"
        if terminals and r < 0.04:
            output = pick(rng, (20, 40, 80, 132, 200))
        elif r < 0.16:
            # One pipe for both: diagnostics must come at their place in the output.
            output = "merged"
        elif r < 0.18:
            output = "full"
        elif r < 0.20:
            output = "broken"
        vanish = vanish_ok and rng.random() < 0.3
        clock = None if clock_start is None else (clock_start, pick(rng, CLOCK_STEPS))
        if any(a in skip for a in argv):
            continue
        c = case(pick(rng, variants), pick(rng, locales), tuple(env),
                 tuple(os.fsencode(a) for a in argv), user, output, vanish, clock)
        if c.key() in seen:
            continue
        seen.add(c.key())
        cases.append(c)
    return cases


# ---------------------------------------------------------------------------
# Running one side

class side:
    def __init__(self, letter, source, bindir, env, setting=None):
        self.letter = letter  # A, B, ...: side A is the one the others are compared with
        self.name = letter + (":" + setting if setting else "")
        self.source = source  # the build directory the binaries come from
        self.bindir = bindir  # private copies of the binaries
        self.env = env        # extra environment of this side


# Thread settings by name, for --settings: the environment each one adds to
# both sides (a name alone removes the variable, so that the setting wins
# over --a-env and --b-env). "all" is the four of the gate of a change.
THREAD_SETTINGS = {
    "1": (("VESK_THREADS", "1"), ("VESK_THREADS_FORCE", None)),
    "default": (("VESK_THREADS", None), ("VESK_THREADS_FORCE", None)),
    "4-forced": (("VESK_THREADS", "4"), ("VESK_THREADS_FORCE", "1")),
    "2-forced": (("VESK_THREADS", "2"), ("VESK_THREADS_FORCE", "1")),
}


def parse_settings(text):
    """The setting names of --settings: "all", or names joined by commas,
    each one of THREAD_SETTINGS, a count N (VESK_THREADS=N) or N-forced;
    None when a name is none of these."""
    names = list(THREAD_SETTINGS) if text == "all" else [w for w in text.split(",") if w]
    settings = []
    for name in names:
        count = name[:-len("-forced")] if name.endswith("-forced") else name
        if name in THREAD_SETTINGS:
            env = THREAD_SETTINGS[name]
        elif count.isdigit() and int(count) > 0:
            env = (("VESK_THREADS", count),
                   ("VESK_THREADS_FORCE", "1" if count != name else None))
        else:
            return None
        settings.append((name, env))
    return settings or None


class comparison:
    """Sides run on every case and compared with the first of them; a run
    holds one comparison, or one per thread setting."""

    def __init__(self, label, sides):
        self.label = label    # the setting's name, or None
        self.sides = sides
        self.different = 0


# Children are started one at a time: Popen returns once the child has
# executed the program, so a descriptor that one case makes (the reading end
# of a pipe it closes at once, a terminal's side) is never held by another
# case's child between its fork and its exec. Without this a broken-pipe case
# could find its pipe still read by a stranger, and write without error.
spawn_lock = threading.Lock()


# Numbers the files the runs write their clock readings to.
readings_serial = itertools.count()


def run_side(s, c, top, shim, clock, readings_dir, timeout):
    """Runs case c on side s: (stdout, stderr, exit status, clock readings),
    the readings None when the stepping clock is not preloaded or wrote no
    count (a run killed at its timeout)."""
    env = {"PATH": "/usr/bin:/bin", "TZ": "UTC", "LC_ALL": c.locale}
    env.update(dict(c.env))
    preloads = ([shim] if c.vanish else []) + ([clock] if c.clock else [])
    if preloads:
        env["LD_PRELOAD"] = ":".join(preloads)
    readings = None
    if c.clock:
        env["VESK_CLOCK_START"] = "%d" % c.clock[0]
        env["VESK_CLOCK_STEP"] = "%d" % c.clock[1]
        readings = os.path.join(readings_dir, "%d" % next(readings_serial))
        env["VESK_CLOCK_READINGS"] = readings
    for name, value in s.env:
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    result = run_case(os.path.join(s.bindir, c.variant), c, top, env, timeout)
    count = None
    if readings:
        try:
            with open(readings) as f:
                count = int(f.read())
            os.unlink(readings)
        except (OSError, ValueError):
            pass
    return result + (count,)


def run_case(program, c, top, env, timeout):
    """Runs program for case c in top under env: (stdout, stderr, exit status)."""
    argv = [c.variant.encode()] + list(c.argv)
    extra = {}
    if c.user is not None:
        extra = {"user": c.user, "group": c.user, "extra_groups": []}
    if isinstance(c.output, int):
        return run_on_terminal(program, argv, env, top, c.output, timeout, extra)
    stderr = subprocess.STDOUT if c.output == "merged" else subprocess.PIPE
    target = None
    with spawn_lock:
        if c.output == "full":
            target = os.open("/dev/full", os.O_WRONLY | os.O_CLOEXEC)
        elif c.output == "broken":
            # The reader is gone before the program starts: the first write
            # meets a broken pipe, whatever the timing.
            reader, target = os.pipe()
            os.close(reader)
        p = subprocess.Popen(argv, executable=program, env=env, cwd=top, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE if target is None else target, stderr=stderr,
                             **extra)
    if target is not None:
        os.close(target)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return (b"", b"", "timeout")
    return (out or b"", err or b"", p.returncode)


def run_on_terminal(program, argv, env, top, width, timeout, extra):
    with tempfile.TemporaryFile() as err:
        with spawn_lock:
            master, slave = os.openpty()
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, width, 0, 0))
            p = subprocess.Popen(argv, executable=program, env=env, cwd=top,
                                 stdin=subprocess.DEVNULL, stdout=slave, stderr=err, **extra)
        os.close(slave)
        chunks = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
        os.close(master)
        try:
            status = p.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            status = "timeout"
        err.seek(0)
        return (b"".join(chunks), err.read(), status)


def readable_lines(data):
    """Lines split at newlines only, with control bytes and invalid UTF-8
    shown as escapes so that the report stays plain text."""
    lines = []
    for raw in data.split(b"\n"):
        text = raw.decode("utf-8", "backslashreplace")
        lines.append("".join(ch if ch == "\t" or (ord(ch) >= 32 and ord(ch) != 127)
                             else "\\x%02x" % ord(ch) for ch in text) + "\n")
    if lines and lines[-1] == "\n":
        lines.pop()
    return lines


def short_diff(name, a, b, other="B", limit=16, base="A"):
    la, lb = readable_lines(a), readable_lines(b)
    # Only the neighbourhood of the first differing line: whole listings of
    # thousands of lines would make the diff itself slow.
    first = 0
    while first < min(len(la), len(lb)) and la[first] == lb[first]:
        first += 1
    start = max(0, first - 1)
    la, lb = la[start:first + 200], lb[start:first + 200]
    lines = list(difflib.unified_diff(la, lb, "side %s %s" % (base, name),
                                      "side %s %s" % (other, name), n=1))
    if start:
        lines.insert(2, "(from line %d)\n" % (start + 1))
    if not lines:  # the bytes differ in a way the decoded lines hide
        lines = ["  %s differs: %d bytes against %d\n" % (name, len(a), len(b))]
    shown = [("    " + line.rstrip("\n") + "\n") for line in lines[:limit]]
    if len(lines) > limit:
        shown.append("    ... (%d more diff lines)\n" % (len(lines) - limit))
    return "".join(shown)


# ---------------------------------------------------------------------------

def install_side(work, name, source):
    bindir = os.path.join(work, name)
    os.mkdir(bindir)
    for v in VARIANTS:
        src = os.path.join(source, v)
        if not os.access(src, os.X_OK):
            raise SystemExit("differential: no %s in %s" % (v, source))
        shutil.copy2(src, os.path.join(bindir, v))
        os.chmod(os.path.join(bindir, v), 0o755)
    return bindir


def build_library(work, compiler_variable, compilers, source, name):
    """Builds a preload library from source with the system's compiler into
    work; its path, or None without a compiler or when it fails to build."""
    compiler = shutil.which(os.environ.get(compiler_variable, compilers[0]))
    for other in compilers[1:]:
        compiler = compiler or shutil.which(other)
    if not compiler:
        return None
    out = os.path.join(work, name)
    r = subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", out, str(source), "-ldl"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if r.returncode != 0:
        return None
    os.chmod(out, 0o755)
    return out


def build_shim(work):
    return build_library(work, "CC", ("cc", "gcc"), HERE / "vanish.c", "vanish.so")


def build_clock(work):
    return build_library(work, "CXX", ("c++", "g++"),
                         HERE.parent / "preload" / "stepping_clock.cpp", "libstepping_clock.so")


def tmpfs_parent():
    """A new directory on /dev/shm when that is a tmpfs, whose files keep
    stamps no calendar converts (other file systems cut them to a few
    centuries); else None."""
    try:
        with open("/proc/self/mounts") as f:
            tmpfs = any(line.split()[1:3] == ["/dev/shm", "tmpfs"] for line in f)
    except OSError:
        return None
    if not tmpfs or not os.access("/dev/shm", os.W_OK | os.X_OK):
        return None
    parent = tempfile.mkdtemp(prefix="vesk-diff-", dir="/dev/shm")
    os.chmod(parent, 0o755)  # reachable by the unprivileged user
    return parent


def make_comparisons(work, a_dir, b_dir, args, settings):
    """The comparisons of this run: sides A and B (and those of --side) in
    one, or A and B at each thread setting, named A:setting and B:setting."""
    a_env, b_env = parse_env_pairs(args.a_env), parse_env_pairs(args.b_env)
    a_bin = install_side(work, "a", a_dir)
    b_bin = a_bin if b_dir == a_dir else install_side(work, "b", b_dir)
    if settings:
        return [comparison(name, [side("A", a_dir, a_bin, a_env + env, name),
                                  side("B", b_dir, b_bin, b_env + env, name)])
                for name, env in settings]
    sides = [side("A", a_dir, a_bin, a_env), side("B", b_dir, b_bin, b_env)]
    for i, words in enumerate(args.side):
        sides.append(side(chr(ord("C") + i), a_dir, a_bin,
                          parse_env_pairs([w for w in words.split(",") if w])))
    return [comparison(None, sides)]


def status_name(k):
    return "signal %d" % -k if isinstance(k, int) and k < 0 else str(k)


def write_differences(out, found):
    """Where the sides differ on one case: found holds a (comparison,
    results, unstable) for each comparison that differs. Comparisons at
    several settings that gave the same results are shown once."""
    shown = []
    for k, results, unstable in found:
        same = next((g for g in shown if g[1] == results and g[2] == unstable), None)
        if same:
            same[0].append(k.label)
        else:
            shown.append(([k.label], results, unstable, k))
    for labels, results, unstable, k in shown:
        where = "at %s, " % ", ".join(labels) if labels[0] else ""
        write_difference(out, where, k, results, unstable)


def write_difference(out, where, k, results, unstable):
    """Where each side of comparison k differs from its side A on one case
    (the sides named by their letters: where says at which settings)."""
    ra = results[0]
    a = k.sides[0].letter
    for s, rb in zip(k.sides[1:], results[1:]):
        if rb == ra:
            continue
        b = s.letter
        out.write("  %sside %s against side %s:%s\n" % (
            where, b, a,
            "   (side %s itself differed on a rerun: unstable case)" % a if unstable else ""))
        if ra[2] != rb[2]:
            out.write("    exit status: side %s %s, side %s %s\n" %
                      (a, status_name(ra[2]), b, status_name(rb[2])))
        if ra[3] != rb[3]:
            out.write("    clock readings: side %s %s, side %s %s\n" % (a, ra[3], b, rb[3]))
        if ra[0] != rb[0]:
            out.write(short_diff("stdout", ra[0], rb[0], b, base=a))
        if ra[1] != rb[1]:
            out.write(short_diff("stderr", ra[1], rb[1], b, base=a))


def parse_env_pairs(items):
    pairs = []
    for item in items or []:
        if "=" in item:
            name, value = item.split("=", 1)
            pairs.append((name, value))
        else:
            pairs.append((item, None))  # NAME alone: removed from this side's environment
    return tuple(pairs)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--old", help="build directory of side A (two-binaries mode)")
    ap.add_argument("--new", help="build directory of side B (two-binaries mode)")
    ap.add_argument("--bin", help="build directory of both sides (two-environments mode)")
    ap.add_argument("--a-env", action="append", metavar="NAME=VALUE",
                    help="environment of side A only (NAME alone removes it); repeatable")
    ap.add_argument("--b-env", action="append", metavar="NAME=VALUE",
                    help="environment of side B only; repeatable")
    ap.add_argument("--side", action="append", default=[], metavar="NAME=VALUE,...",
                    help="with --bin, one more side with this environment (names alone are "
                         "removed), compared with side A; repeatable")
    ap.add_argument("--settings", metavar="all|NAME,...",
                    help="compare side A with side B at each thread setting: all (1, default, "
                         "4-forced, 2-forced) or names joined by commas (N, N-forced)")
    ap.add_argument("--cases", type=int, default=3000, help="distinct command lines (3000)")
    ap.add_argument("--seed", type=int, default=16017, help="seed of the generator")
    ap.add_argument("--variants", default=",".join(VARIANTS))
    ap.add_argument("--locales", default=",".join(LOCALES))
    ap.add_argument("--no-terminal", action="store_true", help="no pseudo-terminal cases")
    ap.add_argument("--no-vanish", action="store_true",
                    help="do not preload the vanishing-entries shim (e.g. sanitized builds)")
    ap.add_argument("--no-clock", action="store_true",
                    help="do not preload the stepping clock nor compare its readings "
                         "(e.g. sanitized builds)")
    ap.add_argument("--no-nobody", action="store_true",
                    help="as root, run no case as the unprivileged user")
    ap.add_argument("--skip", action="append", default=[], metavar="WORD",
                    help="draw no case with this word (e.g. --skip=--version when the "
                         "version text changed on purpose); repeatable")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--max-shown", type=int, default=40, help="differences shown in full")
    ap.add_argument("--quiet", action="store_true", help="only the summary and differences")
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()

    if args.bin and not (args.old or args.new):
        a_dir = b_dir = args.bin
    elif args.old and args.new and not args.bin:
        a_dir, b_dir = args.old, args.new
    else:
        ap.error("give either --old and --new, or --bin")
    if args.side and not args.bin:
        ap.error("--side needs --bin")
    if args.side and args.settings:
        ap.error("give either --side or --settings")
    settings = parse_settings(args.settings) if args.settings is not None else None
    if args.settings is not None and not settings:
        ap.error("--settings %s: give all, or names joined by commas: 1, default, N, "
                 "N-forced" % args.settings)
    root = os.geteuid() == 0
    notes = []

    work = tempfile.mkdtemp(prefix="vesk-diff-")
    os.chmod(work, 0o755)  # reachable by the unprivileged user
    fix_parent = None
    try:
        comparisons = make_comparisons(work, a_dir, b_dir, args, settings)
        shim = None if args.no_vanish else build_shim(work)
        if not args.no_vanish and not shim:
            notes.append("no C compiler: vanishing entries not simulated")
        clock = None if args.no_clock else build_clock(work)
        if not args.no_clock and not clock:
            notes.append("no C++ compiler: the clock runs on, its readings not compared")
        readings_dir = os.path.join(work, "readings")
        os.mkdir(readings_dir)
        os.chmod(readings_dir, 0o1777)  # the unprivileged user writes its counts
        fix_parent = tmpfs_parent()
        if not fix_parent:
            notes.append("no tmpfs on /dev/shm: stamps no calendar converts are cut")
        fix = os.path.join(fix_parent or work, "fix")
        os.mkdir(fix)
        top = os.path.join(fix, "top")
        now = build_fixtures(os.fsencode(top), root, notes)
        nobody = root and not args.no_nobody
        if root and nobody:
            notes.append("root: about 30%% of the cases run as uid/gid %d, where the locked "
                         "directories are unreadable" % NOBODY)
        # The clock starts a minute after the stamps were made, as a listing
        # run soon after would find it.
        cases = generate_cases(args.cases, args.seed, nobody, args.variants.split(","),
                               args.locales.split(","), not args.no_terminal, shim is not None,
                               None if clock is None else now + 60, set(args.skip))
        for word in args.skip:
            notes.append("no case contains the word %s" % shell_word(os.fsencode(word)))

        def run(s, c):
            return run_side(s, c, top, shim, clock, readings_dir, args.timeout)

        def one(c):
            """Case c through every comparison: c, the results of the first
            comparison's side A, and a (comparison, results, unstable) for
            each comparison whose sides differ; unstable when side A itself
            gave other results on a rerun."""
            found = []
            first = None
            for k in comparisons:
                results = [run(s, c) for s in k.sides]
                first = first or results[0]
                if any(r != results[0] for r in results[1:]):
                    found.append((k, results, run(k.sides[0], c) != results[0]))
            return c, first, found

        start = time.monotonic()
        differences = []
        statuses = {}
        counted = repeated = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for c, ra, found in pool.map(one, cases):
                statuses[ra[2]] = statuses.get(ra[2], 0) + 1
                if ra[3] is not None:
                    counted += 1
                    repeated += ra[3] > 1
                for k, _, _ in found:
                    k.different += 1
                if found:
                    differences.append((c, found))
        elapsed = time.monotonic() - start

        out = sys.stdout
        for k in comparisons:
            for s in k.sides:
                out.write("differential: side %s %s%s\n" % (s.name, s.source,
                          "".join(" %s=%s" % (n, v) if v is not None else " -%s" % n
                                  for n, v in s.env)))
        for note in notes:
            out.write("differential: note: %s\n" % note)
        out.write("differential: seed %d, variants %s, locales %s, %.1f s\n" %
                  (args.seed, args.variants, args.locales, elapsed))
        out.write("differential: exit statuses of side A: %s\n" % ", ".join(
            "%s: %d" % (status_name(k), v)
            for k, v in sorted(statuses.items(), key=lambda kv: str(kv[0]))))
        if not args.quiet:
            for c in cases[:5]:
                out.write("differential: example case: %s\n" % c.describe())
        if clock:
            out.write("differential: clock readings counted in %d cases (%d of them read it "
                      "more than once), compared on every side\n" % (counted, repeated))
        if settings:
            for k in comparisons:
                out.write("differential: at %s: %d cases, %d identical, %d different\n" %
                          (k.label, len(cases), len(cases) - k.different, k.different))
        # A case counts as identical only when it is so in every comparison.
        out.write("differential: %d cases, %d identical, %d different\n" %
                  (len(cases), len(cases) - len(differences), len(differences)))
        for i, (c, found) in enumerate(differences):
            if i >= args.max_shown:
                out.write("... %d more differences not shown\n" % (len(differences) - i))
                break
            out.write("DIFFERENT: %s\n" % c.describe())
            write_differences(out, found)
        out.flush()
        return 0 if not differences else 1
    finally:
        if args.keep:
            print("differential: work directory kept: %s" % work)
            if fix_parent:
                print("differential: fixture tree kept: %s" % fix_parent)
        else:
            release_tree(work)
            if fix_parent:
                release_tree(fix_parent)


if __name__ == "__main__":
    sys.exit(main())
