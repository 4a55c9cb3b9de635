"""Helpers of the hostile-client tests: a raw control connection, /proc figures of the server
and trees too deep for ordinary path calls."""
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from ftpfixture import Fixture  # noqa: E402,F401


class Raw:
    """A control connection driven line by line; logs in unless login is False."""

    def __init__(self, port, login=True, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.greeting = self.read()
        if login:
            self.cmd("USER test")
            self.expect(self.cmd("PASS test"), "230")

    def send(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\r\n")

    def read(self):
        """One reply (all lines of a multi-line reply); "" when the server closed."""
        first = self.file.readline().decode("latin-1").rstrip("\r\n")
        out = [first]
        if len(first) > 3 and first[3] == "-":
            while True:
                ln = self.file.readline().decode("latin-1")
                if not ln:
                    break
                ln = ln.rstrip("\r\n")
                out.append(ln)
                if ln.startswith(first[:3] + " "):
                    break
        return "\n".join(out)

    def cmd(self, line):
        self.send(line)
        return self.read()

    @staticmethod
    def expect(text, code):
        if not text.startswith(code):
            raise AssertionError("expected %s, got %r" % (code, text))
        return text

    def pasv(self):
        r = self.expect(self.cmd("PASV"), "227")
        nums = r[r.index("(") + 1:r.index(")")].split(",")
        return int(nums[4]) * 256 + int(nums[5])

    def data(self, port):
        return socket.create_connection(("127.0.0.1", port), timeout=60)

    def close(self):
        # The reader holds the descriptor too: both go, or the connection stays open.
        for f in (self.file, self.sock):
            try:
                f.close()
            except OSError:
                pass


def fetch(conn):
    chunks = []
    while True:
        b = conn.recv(65536)
        if not b:
            break
        chunks.append(b)
    conn.close()
    return b"".join(chunks)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def wait_for(pred, timeout=30.0, step=0.1):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return pred()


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
