"""Pieces shared by bench/run and bench/profile: the optimised build, the
helper programs, the fixtures and running one measured command."""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
BUILD = ROOT / "build-bench"
TOOLS = BUILD / "bench-tools"

# Fixture sizes: the flat directories and the tree (top x middle directories,
# files in each middle one: 20 + 400 + 400 * 124 = 50,020 entries).
SMALL_COUNT = 200_000
LARGE_COUNT = 1_000_000
HUGE_COUNT = 10_000_000
TREE_SHAPE = (20, 20, 124)

# The environment of every measured command: byte-wise locale, fixed zone,
# nothing else that could change the output.
RUN_ENV = {"LC_ALL": "C", "TZ": "UTC", "PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def say(text):
    print(text, flush=True)


def fail(text):
    print(f"bench: {text}", file=sys.stderr, flush=True)
    sys.exit(1)


def run_quietly(argv, what, **kwargs):
    """Runs a build step; on failure shows its output and stops."""
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            **kwargs)
    if result.returncode != 0:
        sys.stdout.write(result.stdout)
        fail(f"{what} failed (exit {result.returncode})")
    return result.stdout


def build():
    """Builds the optimised vesk (Release, with symbols for the profiler) and
    the helper programs; returns a dict of their paths."""
    if not shutil.which("cmake"):
        fail("cmake is missing")
    # The generator is chosen only when the build is first configured: CMake
    # refuses another one for an existing build (ninja installed later, say).
    generator = []
    if not (BUILD / "CMakeCache.txt").exists():
        say(f"configuring {BUILD}")
        if shutil.which("ninja"):
            generator = ["-G", "Ninja"]
    # -g only adds symbols and line tables; the code is the same as without it.
    run_quietly(["cmake", "-S", str(ROOT), "-B", str(BUILD), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DVESK_TESTS=OFF", "-DCMAKE_CXX_FLAGS=-g"],
                "configuring the optimised build")
    say("building vesk (Release)")
    run_quietly(["cmake", "--build", str(BUILD), "--target", "vesk", "-j",
                 str(os.cpu_count() or 2)], "building vesk")
    TOOLS.mkdir(parents=True, exist_ok=True)
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if not compiler:
        fail("no C++ compiler found")
    flags = ["-std=c++20", "-Wall", "-Wextra", "-Werror", "-pthread"]
    tools = {"vesk": BUILD / "vesk"}
    for name in ("baseline", "make_fixtures", "measure"):
        tools[name] = TOOLS / name
        run_quietly([compiler, "-O2", *flags, str(BENCH / f"{name}.cpp"), "-o", str(tools[name])],
                    f"compiling bench/{name}.cpp")
    c_compiler = os.environ.get("CC") or shutil.which("gcc") or shutil.which("cc")
    if not c_compiler:
        fail("no C compiler found")
    tools["list_dir"] = TOOLS / "list_dir"
    run_quietly([c_compiler, "-O2", "-std=c17", "-Wall", "-Wextra", "-Werror",
                 str(BENCH / "list_dir.c"), "-o", str(tools["list_dir"])],
                "compiling bench/list_dir.c")
    return tools


def configured_build_type(build_dir):
    """CMAKE_BUILD_TYPE of a CMake build directory: "" when unset, None
    when the directory has no CMakeCache.txt."""
    try:
        text = (Path(build_dir) / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return None
    for line in text.splitlines():
        if line.startswith("CMAKE_BUILD_TYPE:"):
            return line.split("=", 1)[1]
    return ""


DROP_CACHES = Path("/proc/sys/vm/drop_caches")


def can_drop_caches():
    """True when this process may drop the kernel's page, dentry and inode
    caches; otherwise the reason it may not."""
    if os.geteuid() != 0:
        return "dropping the caches needs root"
    try:
        drop_caches()
    except OSError as error:
        return f"cannot write {DROP_CACHES}: {error.strerror}"
    return True


def drop_caches():
    """Writes dirty pages out, then drops the clean caches, so that the next
    command reads directories and inodes from the disk."""
    os.sync()
    with open(DROP_CACHES, "w") as control:
        control.write("3\n")


class Workspace:
    """A temporary directory under /tmp for fixtures and outputs, removed
    when the block ends (also after a failure or an interrupt)."""

    def __init__(self, keep=False):
        self.keep = keep
        self.path = None

    def __enter__(self):
        self.path = Path(tempfile.mkdtemp(prefix="vesk-bench-", dir="/tmp"))
        (self.path / "out").mkdir()
        return self

    def __exit__(self, *exc):
        if self.keep:
            say(f"kept {self.path}")
            return False
        say(f"removing fixtures in {self.path}")
        # rm is much faster than shutil.rmtree on a million entries.
        subprocess.run(["rm", "-rf", "--", str(self.path)], check=False)
        return False


# Files made each second by the last make_flat, for the estimate of the next.
creation_rate = {"files": 0, "seconds": 0.0}


def make_flat(tools, workspace, count, name, under=None):
    """A flat directory of count files at name in the workspace, or in the
    directory under when given."""
    path = (Path(under) if under else workspace.path) / name
    started = time.perf_counter()
    run_quietly([str(tools["make_fixtures"]), "flat", str(path), str(count)],
                f"making {count} files")
    seconds = time.perf_counter() - started
    say(f"made {path} ({count:,} files) in {seconds:.1f} s")
    creation_rate.update(files=count, seconds=seconds)
    return path


# Room the huge fixture needs beyond what is free: disk bytes for each entry
# (directory blocks where inodes are allocated ahead, as on ext2/3/4; an
# inode and its entry elsewhere), and free inodes kept back for the machine.
ENTRY_BYTES_PREALLOCATED = 64
ENTRY_BYTES_OTHERWISE = 1024
SPARE_BYTES = 1 << 30
SPARE_INODES = 100_000


def file_system_type(path):
    result = subprocess.run(["stat", "-f", "-c", "%T", str(path)], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, check=False)
    return result.stdout.strip()


def room_for_flat(path, count, output_bytes):
    """Whether the file system of path has the inodes and disk space for a
    flat directory of count empty files plus output_bytes of outputs:
    (None, what it found) when it has, else (the reason it has not, what
    it found)."""
    info = os.statvfs(path)
    free_inodes = info.f_favail
    free_bytes = info.f_bavail * info.f_frsize
    kind = file_system_type(path)
    per_entry = ENTRY_BYTES_PREALLOCATED if kind.startswith("ext") else ENTRY_BYTES_OTHERWISE
    needed_bytes = count * per_entry + output_bytes + SPARE_BYTES
    found = (f"{free_inodes:,} free inodes, {free_bytes / 2**30:.1f} GiB free on {kind}; "
             f"needed {count + SPARE_INODES:,} inodes and {needed_bytes / 2**30:.1f} GiB")
    if info.f_files and free_inodes < count + SPARE_INODES:
        return f"too few free inodes ({free_inodes:,} for {count:,} files)", found
    if free_bytes < needed_bytes:
        return (f"too little disk space ({free_bytes / 2**30:.1f} GiB free, "
                f"{needed_bytes / 2**30:.1f} GiB needed)"), found
    return None, found


def creation_estimate(count):
    """Seconds that making count files should take at the rate of the last
    make_flat (None before the first)."""
    if not creation_rate["files"]:
        return None
    return count * creation_rate["seconds"] / creation_rate["files"]


def make_tree(tools, workspace, name, shape=TREE_SHAPE, under=None):
    """A tree of shape (top, middle, files) at name in the workspace, or in
    the directory under when given."""
    path = (Path(under) if under else workspace.path) / name
    started = time.perf_counter()
    top, middle, files = shape
    run_quietly([str(tools["make_fixtures"]), "tree", str(path), str(top), str(middle),
                 str(files)], "making the tree")
    entries = top + top * middle + top * middle * files
    say(f"made {path} ({entries:,} entries, three levels) in "
        f"{time.perf_counter() - started:.1f} s")
    return path


# The start-up fixture: nine empty files and an empty directory, all visible.
TINY_FILES = ("README", "a.txt", "b.c", "lib1.so.2", "Makefile", "notes-2.md", "photo 1.jpg",
              "x.tar.gz", "z~")
TINY_DIRECTORY = "sub"


def make_tiny(workspace, name):
    """A directory of ten entries, for the start-up cases."""
    path = workspace.path / name
    path.mkdir()
    for file_name in TINY_FILES:
        (path / file_name).touch()
    (path / TINY_DIRECTORY).mkdir()
    return path


def threads_started(argv, env=None):
    """How many threads (or processes) argv starts, counted by strace from
    its clone calls; None when strace is missing or fails."""
    strace = shutil.which("strace")
    if not strace:
        return None
    with tempfile.NamedTemporaryFile(prefix="vesk-bench-strace-") as log:
        result = subprocess.run([strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", log.name,
                                 "--", *argv], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env={**RUN_ENV, **(env or {})}, check=False)
        if result.returncode != 0:
            return None
        calls = 0
        for line in Path(log.name).read_text(errors="replace").splitlines():
            # "PID clone3(...) = TID", or the "<unfinished ...>" half of such
            # a call when another thread's line came between; its "resumed"
            # half does not start with the call's name and is not counted.
            words = line.split(maxsplit=1)
            call = words[1] if len(words) == 2 and words[0].isdigit() else line
            if call.startswith(("clone(", "clone3(")):
                calls += 1
        return calls


def visible_count(directory):
    """How many names the default listing shows: those not starting with a
    dot (counted as they are read, for directories of any size)."""
    with os.scandir(directory) as entries:
        return sum(1 for entry in entries if not entry.name.startswith("."))


class Sample:
    """One run: wall seconds, user and system seconds, peak resident KiB,
    exit status."""

    def __init__(self, seconds, user, system, max_rss_kib, status):
        self.seconds = seconds
        self.user = user
        self.system = system
        self.max_rss_kib = max_rss_kib
        self.status = status


def median_seconds(samples):
    return statistics.median(s.seconds for s in samples)


def median_rss_mib(samples):
    return statistics.median(s.max_rss_kib for s in samples) / 1024


def failed_status(samples):
    """The first nonzero exit status among samples, else 0."""
    return next((s.status for s in samples if s.status != 0), 0)


def file_stem(key):
    """A file name for the outputs of the case called key."""
    return "".join(c if c.isalnum() else "_" for c in key)


def same_file(a, b):
    """The two files hold the same bytes."""
    with open(a, "rb") as first, open(b, "rb") as second:
        while True:
            x, y = first.read(1 << 22), second.read(1 << 22)
            if x != y:
                return False
            if not x:
                return True


def run_measured(tools, argv, out_path, err_path, env=None, repeat=1):
    """Runs argv through the measure launcher, repeat times in a row, with
    standard output and standard error on files and standard input on
    /dev/null, with RUN_ENV and env added; returns a Sample of the command's
    own time and resource use (wait4), for all its runs together."""
    stats_path = Path(str(out_path) + ".stats")
    for path in (out_path, err_path, stats_path):
        # Removing outside the timed span keeps the truncation of a large old
        # output out of the next measurement.
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    create = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, str(out_path), create, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, str(err_path), create, 0o644),
    ]
    launcher = str(tools["measure"])
    count = ["-n", str(repeat)] if repeat > 1 else []
    pid = os.posix_spawn(launcher, [launcher, str(stats_path), *count, *argv],
                         {**RUN_ENV, **(env or {})}, file_actions=actions)
    try:
        _, wait_status = os.waitpid(pid, 0)
    except BaseException:
        # Interrupted: the launcher passes the signal on to the command, so
        # that nothing is left reading a mount that is about to go.
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
        raise
    if os.waitstatus_to_exitcode(wait_status) != 0 or not stats_path.exists():
        fail(f"could not measure {' '.join(argv)} (see {err_path})")
    seconds, user, system, max_rss, status = stats_path.read_text().split()
    return Sample(float(seconds), float(user), float(system), int(max_rss), int(status))


def count_lines(path):
    lines = 0
    with open(path, "rb") as stream:
        while chunk := stream.read(1 << 22):
            lines += chunk.count(b"\n")
    return lines
