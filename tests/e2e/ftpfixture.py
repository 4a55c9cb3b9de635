"""Starts ftp-fixture for a test and stops it again; and the start and the end of a fixture
program that the other fixtures share."""
import os
import shutil
import subprocess
import tempfile


def launch(cmd, name, env=None):
    """Starts a fixture program that prints "port N" once it listens; the process and the port."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env)
    line = proc.stdout.readline()
    if not line.startswith("port "):
        proc.kill()
        raise RuntimeError("%s did not start: %r %s" % (name, line, proc.stderr.read()))
    return proc, int(line.split()[1])


def terminate(proc, timeout):
    """SIGTERM (a kill after the time-out), then the exit code and what the program wrote to
    stderr."""
    proc.terminate()
    try:
        rc = proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = proc.wait()
    err = proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    return rc, err


def ended_badly(rc, err):
    """A crash, an exit code other than 0 or a sanitizer's report."""
    return rc != 0 or "Sanitizer" in err or "runtime error" in err


class Fixture:
    """ftp-fixture on 127.0.0.1 with a fresh temporary root; use as a context manager. prefix is
    a command that the fixture runs under (as another user, say)."""

    def __init__(self, *args, root=None, prefix=()):
        self.exe = os.environ["FTP_FIXTURE"]
        self.args = list(args)
        self.prefix = list(prefix)
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="ftpfix-")
        self.proc = None
        self.port = None

    def __enter__(self):
        self.proc, self.port = launch(
            [*self.prefix, self.exe, "--root", self.root, "--port", "0", *self.args],
            "ftp-fixture")
        return self

    def __exit__(self, *exc):
        rc, err = terminate(self.proc, 120)
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)
        # A sanitizer report or a crash at exit fails the test.
        if exc[0] is None and ended_badly(rc, err):
            raise AssertionError("ftp-fixture ended with %d:\n%s" % (rc, err))
        return False
