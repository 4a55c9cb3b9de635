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
import e2etools  # noqa: E402
from e2etools import fetch, pasv_port, temp_folder, write_file  # noqa: E402,F401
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


class Raw(e2etools.Raw):
    """A control connection driven line by line, logged in to the served account."""

    def __init__(self, served):
        super().__init__(served.port, login=False, timeout=TIMEOUT)
        assert self.greeting.startswith("220")
        assert self.cmd("USER " + served.user).startswith("331")
        assert self.cmd("PASS " + served.password).startswith("230")


def reset(sock):
    """Ends a connection with a reset, as a client's system does for an aborted transfer."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
