"""Helpers of the hostile-client tests: /proc figures of the server and trees too deep for
ordinary path calls; with the fixture, the raw control connection and the waits they use."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2etools import Raw, read_all, rss_kb, wait_for  # noqa: E402,F401
from ftpfixture import Fixture  # noqa: E402,F401


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def system_send_queue(local_port, remote_port):
    """Bytes the system holds for sending on the 127.0.0.1 connection from local_port to
    remote_port that the peer has not taken (0 when there is no such connection)."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote = fields[1].split(":"), fields[2].split(":")
            if int(local[1], 16) == local_port and int(remote[1], 16) == remote_port:
                return int(fields[4].split(":")[0], 16)
    return 0


def make_chain(root, name, depth):
    """root/name/name/... depth levels, made one level at a time (no long paths)."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fd)
            nxt = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = nxt
    finally:
        os.close(fd)


def remove_chain(root, name):
    """Removes a chain made by make_chain from the top, lifting each level up first."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    tmp = name + ".up"
    try:
        while True:
            try:
                os.rename(name + "/" + name, tmp, src_dir_fd=fd, dst_dir_fd=fd)
            except FileNotFoundError:
                os.rmdir(name, dir_fd=fd)
                return
            os.rmdir(name, dir_fd=fd)
            os.rename(tmp, name, src_dir_fd=fd, dst_dir_fd=fd)
    finally:
        os.close(fd)
