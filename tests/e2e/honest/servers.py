"""The two servers the tests here run against, each with one account whose home is a fresh
temporary folder: the engine alone (ftp-fixture) and Ostrel's server side (ostrel-fixture).

    for name, start in SERVERS:
        with self.subTest(name), start() as s:
            ftp = s.login()
"""
import contextlib
import ftplib
import os
import shutil
import socket
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from ftpfixture import Fixture  # noqa: E402
from ostrelfixture import OstrelFixture, member  # noqa: E402

TIMEOUT = 30


class Served:
    """A running server: its port, account, home folder and process; comm() gives Ostrel's
    communication log (None for the engine alone)."""

    def __init__(self, port, user, password, home, proc, ostrel=None):
        self.port, self.user, self.password, self.home, self.proc = port, user, password, home, proc
        self.ostrel = ostrel

    def login(self):
        ftp = ftplib.FTP(timeout=TIMEOUT)
        ftp.connect("127.0.0.1", self.port)
        ftp.login(self.user, self.password)
        return ftp

    def url(self, path=""):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (self.user, self.password, self.port, path)

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def comm(self, wait_for=None):
        return self.ostrel.comm_lines(wait_for) if self.ostrel else None


@contextlib.contextmanager
def engine(*args):
    home = os.path.realpath(tempfile.mkdtemp(prefix="honest-"))
    try:
        with Fixture(*args, root=home) as fx:
            yield Served(fx.port, "test", "test", home, fx.proc)
    finally:
        shutil.rmtree(home, ignore_errors=True)


@contextlib.contextmanager
def ostrel():
    home = os.path.realpath(tempfile.mkdtemp(prefix="honest-"))
    try:
        with OstrelFixture(members=[member("bob", "pw", home)]) as f:
            yield Served(f.port, "bob", "pw", home, f.proc, f)
    finally:
        shutil.rmtree(home, ignore_errors=True)


# Paths shown from the home folder, as Ostrel shows them.
SERVERS = (("ftp-fixture", lambda: engine("--hide-path")), ("ostrel-fixture", ostrel))


class Raw:
    """A logged-in control connection driven line by line."""

    def __init__(self, served):
        self.sock = socket.create_connection(("127.0.0.1", served.port), timeout=TIMEOUT)
        self.file = self.sock.makefile("rb")
        assert self.line().startswith("220")
        self.send("USER " + served.user)
        assert self.line().startswith("331")
        self.send("PASS " + served.password)
        assert self.line().startswith("230")

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def line(self):
        """One reply (the lines of a multi-line reply joined by LF)."""
        first = self.file.readline().decode("latin-1").rstrip("\r\n")
        out = [first]
        if len(first) > 3 and first[3] == "-":
            while True:
                ln = self.file.readline().decode("latin-1").rstrip("\r\n")
                out.append(ln)
                if not ln or ln.startswith(first[:3] + " "):
                    break
        return "\n".join(out)

    def closed(self):
        return self.file.read() == b""

    def close(self):
        self.file.close()
        self.sock.close()


def pasv_port(reply):
    nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(nums[4]) * 256 + int(nums[5])


def fetch(port):
    """Everything a passive data connection brings."""
    with socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) as d:
        chunks = []
        while True:
            b = d.recv(65536)
            if not b:
                return b"".join(chunks)
            chunks.append(b)


def reset(sock):
    """Ends a connection with a reset, as a client's system does for an aborted transfer."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
