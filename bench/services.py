"""The programs bench/run starts for the length of a run: servers, a relay,
file-system clients. Each is kept by its process id and stopped by that id
at the end, in the reverse order of starting, also after an error or an
interrupt; nothing is ever stopped by its name."""

import os
import signal
import socket
import subprocess
import time

from benchlib import say


class Unavailable(Exception):
    """A case group cannot run here; the message says why."""


def unmount(path):
    """Unmounts the FUSE mount at path; when it is busy, lazily, saying so."""
    result = subprocess.run(["fusermount3", "-u", str(path)], check=False,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        say(f"note: unmounting {path}: {result.stderr.strip()}; unmounting lazily")
        subprocess.run(["fusermount3", "-u", "-z", str(path)], check=False)


class ManagedSetup:
    """What a case group sets up (servers, a mount), used as a context
    manager. Entering asks missing_tools() for a reason it cannot run here
    (raised as Unavailable) and calls start(), stopping whatever did start
    when that fails; leaving calls close(). Subclasses give all three."""

    def missing_tools(self):
        return None

    def __enter__(self):
        reason = self.missing_tools()
        if reason:
            raise Unavailable(reason)
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now, from the high
    range the kernel hands out."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=1):
            return True
    except OSError:
        return False


def wait_until(ready, seconds, what):
    """Polls ready() until it is true; Unavailable after seconds."""
    deadline = time.monotonic() + seconds
    while not ready():
        if time.monotonic() > deadline:
            raise Unavailable(f"{what} did not happen within {seconds} s")
        time.sleep(0.05)


def child_pids(pid):
    """The process ids of pid's children (from /proc)."""
    children = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listing:
                children += [int(word) for word in listing.read().split()]
    except OSError:
        pass
    return children


def pid_alive(pid):
    """pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_pid(pid, grace=5.0):
    """Sends SIGTERM to pid, then SIGKILL if it is still there after grace
    seconds; for processes this run did not start as children (daemons a
    server started), which are waited for by polling."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while pid_alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    if pid_alive(pid):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Services:
    """The processes started for one case group, with their logs in
    log_dir."""

    def __init__(self, log_dir):
        self.log_dir = log_dir
        self.started = []

    def start(self, name, argv, **popen):
        """Starts argv with standard input on /dev/null and its output on
        log_dir/name.log (unless popen says otherwise), in a session of its
        own, so that a Ctrl-C at the terminal reaches only bench/run, which
        then stops it in order; returns its Popen."""
        log = open(self.log_dir / f"{name}.log", "ab")
        popen.setdefault("stdout", log)
        popen.setdefault("stderr", log)
        popen.setdefault("start_new_session", True)
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **popen)
        log.close()
        self.started.append((name, process))
        return process

    def log_tail(self, name, lines=5):
        """The last lines of name's log, for a message."""
        try:
            text = (self.log_dir / f"{name}.log").read_text(errors="replace")
        except OSError:
            return ""
        return " | ".join(text.strip().splitlines()[-lines:])

    def stop(self, process, grace=5.0):
        """Stops one started process by its id: SIGTERM, then SIGKILL if it
        has not ended after grace seconds; it is then waited for. Children
        it had (an ssh client, a server's session) are stopped after it by
        their ids, where they outlive it."""
        children = child_pids(process.pid) if process.poll() is None else []
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(grace)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for child in children:
            if pid_alive(child):
                stop_pid(child, grace)
        self.started = [(name, p) for name, p in self.started if p is not process]

    def stop_all(self):
        for name, process in reversed(list(self.started)):
            if process.poll() is None:
                say(f"stopping {name} (pid {process.pid})")
            self.stop(process)
