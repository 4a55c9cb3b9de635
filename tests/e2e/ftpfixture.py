"""Starts ftp-fixture for a test and stops it again."""
import os
import shutil
import subprocess
import tempfile


class Fixture:
    """ftp-fixture on 127.0.0.1 with a fresh temporary root; use as a context manager."""

    def __init__(self, *args, root=None):
        self.exe = os.environ["FTP_FIXTURE"]
        self.args = list(args)
        self.own_root = root is None
        self.root = root or tempfile.mkdtemp(prefix="ftpfix-")
        self.proc = None
        self.port = None

    def __enter__(self):
        self.proc = subprocess.Popen(
            [self.exe, "--root", self.root, "--port", "0", *self.args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("port "):
            self.proc.kill()
            raise RuntimeError("ftp-fixture did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            rc = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        err = self.proc.stderr.read()
        self.proc.stdout.close()
        self.proc.stderr.close()
        if self.own_root:
            shutil.rmtree(self.root, ignore_errors=True)
        # A sanitizer report or a crash at exit fails the test.
        if exc[0] is None and (rc != 0 or "Sanitizer" in err or "runtime error" in err):
            raise AssertionError("ftp-fixture ended with %d:\n%s" % (rc, err))
        return False
