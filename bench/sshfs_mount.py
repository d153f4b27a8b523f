"""A directory of this machine seen through sshfs over a slow link, for the
latency-bound cases of bench/run --net.

SshfsMount starts, in a directory of its own: an OpenSSH server on
127.0.0.1 at a free high port, with a host key, a user key and a
configuration made for it (the machine's own ssh configuration is neither
read nor changed); the delaying relay (relay.py) in front of it; and an
sshfs mount of the source directory through the relay, with sshfs's and the
kernel's caches off, so that every status and directory read crosses the
link. At the end it unmounts and stops all three by their process ids.
"""

import os
import pwd
import select
import shutil
import subprocess
import sys
import threading
from pathlib import Path

from benchlib import BENCH, say
from services import ManagedSetup, Services, Unavailable, unmount, free_port, port_open, wait_until

SSHD = Path("/usr/sbin/sshd")
# The directory sshd run as root needs for its unprivileged child. Made
# when missing and left in place: another run's server may be using it.
PRIVSEP = Path("/run/sshd")

SSHD_CONFIG = """\
Port {port}
ListenAddress 127.0.0.1
HostKey {dir}/host_key
PidFile {dir}/sshd.pid
AuthorizedKeysFile {dir}/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
LogLevel ERROR
"""

# sshfs options: no directory cache of its own, no kernel caching of names
# and attributes, the session's own key and no host-key bookkeeping.
SSHFS_OPTIONS = ("dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0,"
                 "IdentityFile={key},IdentitiesOnly=yes,UserKnownHostsFile=/dev/null,"
                 "StrictHostKeyChecking=no,BatchMode=yes,LogLevel=ERROR")


def missing_tools():
    """Why the sshfs cases cannot run here, or None."""
    if not SSHD.exists():
        return "openssh-server is missing (apt-get install openssh-server)"
    for tool, package in (("ssh-keygen", "openssh-client"), ("ssh", "openssh-client"),
                          ("sshfs", "sshfs"), ("fusermount3", "fuse3")):
        if not shutil.which(tool):
            return f"{tool} is missing (apt-get install {package})"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "/dev/fuse cannot be opened"
    return None


class ThreadPeak:
    """The most threads the process pid has had, looked at every 5 ms on a
    thread of its own from now until stop(). sshfs serves each FUSE request
    on a thread of the FUSE library, which keeps a bounded number of them:
    the peak, less the few threads sshfs has of its own, is how many
    requests it had in flight at once."""

    def __init__(self, pid):
        self.tasks = f"/proc/{pid}/task"
        self.first = self.count()
        self.peak = self.first
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def count(self):
        try:
            return len(os.listdir(self.tasks))
        except OSError:
            return 0

    def watch(self):
        while not self.done.wait(0.005):
            self.peak = max(self.peak, self.count())

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


class SshfsMount(ManagedSetup):
    """source seen at self.path through sshfs, the link delayed by delay_ms
    each way; work is a new directory for keys, configuration, logs and the
    mount point."""

    def __init__(self, source, work, delay_ms):
        self.source = Path(source)
        self.work = Path(work)
        self.delay_ms = delay_ms
        self.path = self.work / "mnt"
        self.services = Services(self.work)
        self.mounted = False
        self.threads = None

    def missing_tools(self):
        return missing_tools()

    def start(self):
        self.work.mkdir(parents=True, exist_ok=True)
        self.path.mkdir()
        for key in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "vesk-bench",
                            "-f", str(self.work / key)], check=True, stdin=subprocess.DEVNULL)
        shutil.copy(self.work / "user_key.pub", self.work / "authorized_keys")
        sshd_port, relay_port = free_port(), free_port()
        config = self.work / "sshd_config"
        config.write_text(SSHD_CONFIG.format(port=sshd_port, dir=self.work))
        if os.geteuid() == 0:
            PRIVSEP.mkdir(mode=0o755, exist_ok=True)
        sshd = self.services.start("sshd", [str(SSHD), "-D", "-e", "-f", str(config)])
        wait_until(lambda: port_open(sshd_port) or sshd.poll() is not None, 10, "sshd listening")
        if sshd.poll() is not None:
            raise Unavailable(f"sshd ended at once: {self.services.log_tail('sshd')}")
        say(f"sshd on 127.0.0.1:{sshd_port} (pid {sshd.pid})")

        relay = self.services.start("relay", [sys.executable, str(BENCH / "relay.py"),
                                              str(relay_port), str(sshd_port),
                                              str(self.delay_ms)], stdout=subprocess.PIPE)
        ready, _, _ = select.select([relay.stdout], [], [], 10)
        if not ready or relay.stdout.readline().strip() != b"ready":
            raise Unavailable(f"the relay did not start: {self.services.log_tail('relay')}")
        say(f"relay on 127.0.0.1:{relay_port}, {self.delay_ms:g} ms each way (pid {relay.pid})")

        options = SSHFS_OPTIONS.format(key=self.work / "user_key")
        target = f"{pwd.getpwuid(os.geteuid()).pw_name}@127.0.0.1:{self.source}"
        sshfs = self.services.start("sshfs", ["sshfs", "-f", "-F", "/dev/null", "-p",
                                              str(relay_port), "-o", options, target,
                                              str(self.path)])
        wait_until(lambda: os.path.ismount(self.path) or sshfs.poll() is not None, 20,
                   "the sshfs mount")
        if sshfs.poll() is not None:
            raise Unavailable(f"sshfs ended at once: {self.services.log_tail('sshfs')}")
        self.mounted = True
        say(f"sshfs mount of {self.source} at {self.path} (pid {sshfs.pid}), caches off")
        self.threads = ThreadPeak(sshfs.pid)

    def close(self):
        """Unmounts, then stops sshfs, the relay and sshd by their ids; says
        how many threads sshfs ran at most."""
        if self.threads:
            first, peak = self.threads.first, self.threads.stop()
            say(f"sshfs ran at most {peak} threads at once ({first} once mounted): each FUSE "
                f"request it serves holds one of them until its answer comes")
            self.threads = None
        if self.mounted or os.path.ismount(self.path):
            unmount(self.path)
            self.mounted = False
        self.services.stop_all()
