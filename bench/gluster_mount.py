"""A GlusterFS volume of two bricks on this machine, mounted with the FUSE
client, for the distributed-file-system cases of bench/run --gluster.

GlusterMount starts glusterd by hand, with no service manager and a
configuration of its own: its working directory (where it keeps the
volume's definition), its run directory (the bricks' process-id files) and
its command socket are in a new directory, and so are the bricks and the
logs. It creates a distributed volume of two bricks there, named by the
machine's own host name (the command-line tool refuses the literal
127.0.0.1; the host name resolves to the loopback address), starts it and
mounts it with the FUSE client. At the end it unmounts, stops and deletes
the volume, stops the bricks, the client and glusterd by their process ids,
and removes what glusterd made under /var (it makes some state and log
directories there whatever it is told) that was not there before.
"""

import os
import shutil
import socket
import subprocess
from pathlib import Path

from benchlib import say
from services import ManagedSetup, Services, Unavailable, unmount, pid_alive, port_open, stop_pid, wait_until

# glusterd's management port: the bricks and the client fetch the volume's
# definition from it, so it is the usual one.
GLUSTERD_PORT = 24007
# Places glusterd writes to whatever its configuration says.
SYSTEM_PLACES = (Path("/var/run/gluster"), Path("/var/log/glusterfs"), Path("/var/lib/glusterd"))

GLUSTERD_VOL = """\
volume management
    type mgmt/glusterd
    option working-directory {dir}/state
    option run-directory {dir}/run
    option glusterd-sockfile {dir}/run/glusterd.socket
    option logging-directory {dir}/log
    option transport-type socket
    option transport.socket.listen-port {port}
    option ping-timeout 0
    option event-threads 1
end-volume
"""


def missing_tools():
    """Why the GlusterFS cases cannot run here, or None."""
    for tool, package in (("glusterd", "glusterfs-server"), ("gluster", "glusterfs-server"),
                          ("glusterfs", "glusterfs-client"), ("fusermount3", "fuse3")):
        if not shutil.which(tool):
            return f"{tool} is missing (apt-get install {package})"
    if os.geteuid() != 0:
        return "the bricks need root (their extended attributes are trusted.*)"
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "/dev/fuse cannot be opened"
    if port_open(GLUSTERD_PORT):
        return f"port {GLUSTERD_PORT} is in use (another glusterd?)"
    host = socket.gethostname()
    try:
        address = socket.gethostbyname(host)
    except OSError:
        return f"the host name {host} does not resolve"
    if not address.startswith("127."):
        return f"the host name {host} resolves to {address}, not to the loopback address"
    return None


def paths_under(places):
    """Every path under places, which need not exist."""
    found = set()
    for place in places:
        if not place.exists():
            continue
        found.add(place)
        for root, directories, files in os.walk(place):
            found.update(Path(root) / name for name in directories + files)
    return found


class GlusterMount(ManagedSetup):
    """A two-brick volume mounted at self.path; work is a new directory for
    glusterd's state, the bricks, the logs and the mount point."""

    def __init__(self, work):
        self.work = Path(work)
        self.path = self.work / "mnt"
        self.host = socket.gethostname()
        self.volume = f"veskbench{os.getpid()}"
        self.services = Services(self.work / "log")
        self.glusterd = None
        self.created = self.started = self.mounted = False
        self.before = set()

    def missing_tools(self):
        return missing_tools()

    def cli(self, *words, check=True):
        """Runs the gluster command-line tool against this glusterd."""
        result = subprocess.run(["gluster", "--mode=script",
                                 f"--glusterd-sock={self.work}/run/glusterd.socket",
                                 f"--log-file={self.work}/log/cli.log", *words],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, check=False)
        if check and result.returncode != 0:
            raise Unavailable(f"gluster {' '.join(words)}: {result.stdout.strip()}")
        return result

    def start(self):
        for name in ("state", "run", "log", "brick1", "brick2", "mnt"):
            (self.work / name).mkdir(parents=True)
        self.before = paths_under(SYSTEM_PLACES)
        config = self.work / "glusterd.vol"
        config.write_text(GLUSTERD_VOL.format(dir=self.work, port=GLUSTERD_PORT))
        self.glusterd = self.services.start("glusterd", [
            "glusterd", "-N", "-f", str(config), "-p", str(self.work / "run/glusterd.pid"),
            "-l", str(self.work / "log/glusterd.log")])
        socket_path = self.work / "run/glusterd.socket"
        wait_until(lambda: (socket_path.exists() and port_open(GLUSTERD_PORT))
                   or self.glusterd.poll() is not None, 20, "glusterd listening")
        if self.glusterd.poll() is not None:
            raise Unavailable(f"glusterd ended at once: {self.services.log_tail('glusterd')}")
        say(f"glusterd (pid {self.glusterd.pid}), state in {self.work}")

        bricks = [f"{self.host}:{self.work}/brick{n}" for n in (1, 2)]
        created = self.cli("volume", "create", self.volume, *bricks, check=False)
        if created.returncode != 0 and "root partition" in created.stdout:
            # Bricks on the root file system are refused unless forced.
            created = self.cli("volume", "create", self.volume, *bricks, "force", check=False)
        if created.returncode != 0:
            raise Unavailable(f"gluster volume create: {created.stdout.strip()}")
        self.created = True
        self.cli("volume", "start", self.volume)
        self.started = True
        say(f"volume {self.volume} started: bricks {', '.join(bricks)}")

        client = self.services.start("glusterfs", [
            "glusterfs", "-N", f"--volfile-server={self.host}", f"--volfile-id={self.volume}",
            f"--log-file={self.work}/log/client.log", str(self.path)])
        wait_until(lambda: os.path.ismount(self.path) or client.poll() is not None, 30,
                   "the GlusterFS mount")
        if client.poll() is not None:
            raise Unavailable(f"the FUSE client ended at once: "
                              f"{self.services.log_tail('glusterfs')}")
        self.mounted = True
        say(f"mounted at {self.path} (FUSE client, pid {client.pid})")

    def brick_pids(self):
        pids = []
        for pid_file in (self.work / "run").rglob("*.pid"):
            if pid_file.name == "glusterd.pid":
                continue
            try:
                pids.append(int(pid_file.read_text().split()[0]))
            except (OSError, ValueError, IndexError):
                pass
        return pids

    def close(self):
        """Unmounts, stops and deletes the volume, stops every process of
        it by id, and removes what glusterd made under /var."""
        if self.mounted or os.path.ismount(self.path):
            unmount(self.path)
            self.mounted = False
        bricks = self.brick_pids()
        glusterd_up = self.glusterd is not None and self.glusterd.poll() is None
        if glusterd_up and self.started:
            self.cli("volume", "stop", self.volume, check=False)
            self.started = False
        if glusterd_up and self.created:
            self.cli("volume", "delete", self.volume, check=False)
            self.created = False
        for pid in bricks:
            if pid_alive(pid):
                say(f"stopping a brick (pid {pid})")
                stop_pid(pid)
        self.services.stop_all()
        if self.before or self.glusterd is not None:
            self.remove_new_system_paths()

    def remove_new_system_paths(self):
        """Removes the paths under SYSTEM_PLACES that were not there before
        glusterd started, the deepest first."""
        made = paths_under(SYSTEM_PLACES) - self.before
        for path in sorted(made, key=lambda p: len(p.parts), reverse=True):
            try:
                if path.is_dir() and not path.is_symlink():
                    path.rmdir()
                else:
                    path.unlink()
            except OSError as error:
                say(f"note: could not remove {path}: {error.strerror}")
        self.before = set()
