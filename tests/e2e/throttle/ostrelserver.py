"""Runs ostrel-fixture with data files written into a temporary XDG_DATA_HOME: the settings and
the members a test or benchmark needs, clear-text passwords as the member store reads them."""
import os
import shutil
import signal
import subprocess
import tempfile

RIGHTS = ["download", "upload", "rename", "changedirectory", "makedirectory", "deletefile",
          "deletedirectory", "belowhome"]


def write_ini(path, sections):
    with open(path, "w", encoding="utf-8", newline="\r\n") as f:
        for name, keys in sections:
            f.write("[%s]\n" % name)
            for k, v in keys:
                f.write("%s=%s\n" % (k, v))


def member(user, password, home, download=0, rights=("download", "changedirectory")):
    """The keys of one member section: the given rights in the home folder, none elsewhere."""
    keys = [("user", user), ("pass", password), ("home", home), ("addr", "-")]
    keys += [("allow_" + r, "1" if r in rights else "0") for r in RIGHTS]
    keys += [("download", str(download)), ("upload", "0")]
    keys += [("vllow_" + r, "0") for r in RIGHTS]
    return keys


class Server:
    """ostrel-fixture with its own data folder; use as a context manager."""

    def __init__(self, members, settings=(), exe=None):
        self.exe = exe or os.environ["OSTREL_FIXTURE"]
        self.tmp = tempfile.mkdtemp(prefix="ostrel-")
        self.data = os.path.join(self.tmp, "data", "Ostrel")
        os.makedirs(self.data, mode=0o700)
        write_ini(os.path.join(self.data, "FtpSettings.LST"), [("ftpsettings", [
            ("serverport", "0"), ("startonstartup", "1"), ("allowanonymous", "0"),
            ("autoban", "0"), *settings])])
        sections = [("ftpmembers", [("ftpmembers", str(len(members)))])]
        sections += [("ftpmember%d" % i, m) for i, m in enumerate(members)]
        write_ini(os.path.join(self.data, "FtpMembers.LST"), sections)
        self.proc = None
        self.port = None

    def __enter__(self):
        env = dict(os.environ)
        for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_RUNTIME_DIR", "run")):
            env[var] = os.path.join(self.tmp, sub)
            os.makedirs(env[var], mode=0o700, exist_ok=True)
        # A file, not a pipe: a server that logs much must never block on a full pipe.
        self.err = open(os.path.join(self.tmp, "stderr.txt"), "w+")
        self.proc = subprocess.Popen([self.exe], env=env, stdout=subprocess.PIPE,
                                     stderr=self.err, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("port "):
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError("ostrel-fixture did not start: %r %s" % (line, self.stderr()))
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        err = self.stderr()
        self.proc.stdout.close()
        self.err.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        if exc[0] is None and (rc != 0 or "Sanitizer" in err or "runtime error" in err):
            raise AssertionError("ostrel-fixture ended with %d:\n%s" % (rc, err))
        return False

    def stderr(self):
        self.err.flush()
        self.err.seek(0)
        return self.err.read()
