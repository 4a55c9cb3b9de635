"""What the end-to-end tests share besides the fixtures: a raw control connection driven line by
line, passive data connections made by hand, the reply to a command sent through ftplib, files in
temporary folders, waiting for a condition, a process's resident memory, and what a test needs
of its machine (programs, built fixtures, root), which under CI fails the test where it would
otherwise skip it."""
import ftplib
import functools
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest


class Raw:
    """A control connection driven line by line. The greeting is kept in greeting; unless login
    is False the connection logs in and expects 230."""

    def __init__(self, port, login=True, timeout=60, user="test", password="test"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rb")
        self.greeting = self.read()
        if login:
            self.cmd("USER " + user)
            self.expect(self.cmd("PASS " + password), "230")

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def read(self):
        """One reply (the lines of a multi-line reply joined by LF); "" when the server closed."""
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
        """PASV, expecting 227; the port to connect to."""
        return pasv_port(self.expect(self.cmd("PASV"), "227"))

    def data(self, port):
        return socket.create_connection(("127.0.0.1", port), timeout=60)

    def closed(self):
        """True once the server has closed the connection (what came before is dropped)."""
        return self.file.read() == b""

    def close(self):
        # The reader holds the descriptor too: both go, or the connection stays open.
        for f in (self.file, self.sock):
            try:
                f.close()
            except OSError:
                pass


def pasv_port(reply):
    """The port of a 227 reply."""
    nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return int(nums[4]) * 256 + int(nums[5])


def read_all(conn):
    """Everything a data connection brings until the server closes it; the connection is closed."""
    chunks = []
    while True:
        b = conn.recv(65536)
        if not b:
            break
        chunks.append(b)
    conn.close()
    return b"".join(chunks)


def fetch(port, timeout=60):
    """Everything a passive data connection to the port brings."""
    return read_all(socket.create_connection(("127.0.0.1", port), timeout=timeout))


def reply(ftp, line):
    """The reply to one command sent through ftplib, whatever its code."""
    try:
        return ftp.sendcmd(line)
    except ftplib.Error as e:
        return str(e)


def temp_folder(test, prefix):
    """A new temporary folder (its real path), removed when the test ends."""
    path = os.path.realpath(tempfile.mkdtemp(prefix=prefix))
    test.addCleanup(shutil.rmtree, path, True)
    return path


def write_file(path, data=b"x", mtime=None):
    """Writes the bytes into path (making its folder), with the given modification time if any."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def wait_for(what, timeout=30.0, step=0.1):
    """Calls what() every step seconds until it gives a true value, and returns that value; after
    the time-out, what the last call gives."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


def rss_kb(pid):
    """The process's resident memory in KB (0 when /proc does not tell it)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def under_ci():
    """True in a CI run (CI=true), where nothing the test run installs or builds may be missing."""
    return os.environ.get("CI", "").strip().lower() in ("1", "true", "yes")


def require(present, what):
    """Skips the test when present is false, saying what is missing; under CI the test fails
    instead, so that a broken install or build step cannot hide a whole suite."""
    if present:
        return
    if under_ci():
        raise AssertionError("missing under CI: " + what)
    raise unittest.SkipTest(what)


def require_program(name):
    """The full path of the installed program; see require."""
    path = shutil.which(name)
    require(path, name + " is not installed")
    return path


def require_env(name, what):
    """The value of the environment variable that names a built program; see require."""
    value = os.environ.get(name)
    require(value, what + " not built")
    return value


def requires(present, what):
    """A decorator of a test class or method that calls require(present(), what) before each
    test, so that the check is made when the test runs, not when the module is read."""
    def wrap(obj):
        if isinstance(obj, type):
            setup = obj.setUp

            def set_up(self):
                require(present(), what)
                setup(self)
            obj.setUp = set_up
            return obj

        @functools.wraps(obj)
        def run(self, *args, **kwargs):
            require(present(), what)
            return obj(self, *args, **kwargs)
        return run
    return wrap


def as_root(test):
    """A decorator of a test method, or of every test of a class, that needs root (it acts as
    other real uids). Run by another user, the test runs as root in a child through password-free
    sudo, with this environment; where there is none, see require."""
    if isinstance(test, type):
        for name in dir(test):
            if name.startswith("test") and callable(getattr(test, name)):
                setattr(test, name, as_root(getattr(test, name)))
        return test

    @functools.wraps(test)
    def run(self):
        if os.geteuid() == 0:
            return test(self)
        sudo = shutil.which("sudo")
        can = sudo is not None and subprocess.run(
            [sudo, "-n", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        require(can, "root or password-free sudo for " + test.__name__)
        script = os.path.abspath(sys.modules[type(self).__module__].__file__)
        name = "%s.%s" % (type(self).__name__, test.__name__)
        child = subprocess.run([sudo, "-n", "--preserve-env", sys.executable, script, name],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=3600)
        out = child.stdout.decode(errors="replace")
        if child.returncode != 0 or "OK" not in out.splitlines()[-1:]:
            raise AssertionError("as root in a child:\n" + out)
    return run
