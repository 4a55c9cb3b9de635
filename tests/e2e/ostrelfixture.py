"""Starts ostrel-fixture with data files written into a temporary XDG_DATA_HOME.

    with OstrelFixture(settings={"autoban": 1}, members=[member("bob", "pw", home)]) as f:
        ftp = f.login("bob", "pw")

The data folder is f.data ($XDG_DATA_HOME/Ostrel); f.log and f.comm_log hold the system and the
communication log lines. Leaving the block sends SIGTERM and fails when the fixture did not end
with 0 or a sanitizer reported anything.
"""
import ftplib
import http.client
import os
import re
import shutil
import tempfile
import urllib.parse

import e2etools
from ftpfixture import ended_badly, launch, terminate

RIGHTS = ("download", "upload", "rename", "changedirectory", "makedirectory", "deletefile",
          "deletedirectory", "belowhome")


def member(user, password, home, rights=RIGHTS, vrights=None, **extra):
    """A member record: home rights by name, virtual rights (default: the same), further keys
    of the member file (virtualdir, filecontrol, download, upload, foldersize, allowsiteexec)."""
    m = {"user": user, "pass": password, "home": home, "addr": "-"}
    vrights = rights if vrights is None else vrights
    for r in RIGHTS:
        m["allow_" + r] = "1" if r in rights else "0"
        m["vllow_" + r] = "1" if r in vrights else "0"
    m.update({k: str(v) for k, v in extra.items()})
    return m


def write_ini(path, sections):
    with open(path, "w", encoding="utf-8", newline="") as f:
        for name, keys in sections:
            f.write("[%s]\r\n" % name)
            for k, v in keys.items():
                f.write("%s=%s\r\n" % (k, v))


def read_ini(path):
    """Sections of an INI file as {section: {key: value}} (names lower-cased)."""
    out, cur = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                cur = out.setdefault(line[1:-1].lower(), {})
            elif "=" in line and cur is not None:
                k, v = line.split("=", 1)
                cur[k.strip().lower()] = v.strip()
    return out


class OstrelFixture:
    """ostrel-fixture on 127.0.0.1 with its own data folder; use as a context manager."""

    def __init__(self, settings=None, members=(), files=None, args=(), exe=None):
        self.exe = exe or os.environ["OSTREL_FIXTURE"]
        self.tmp = tempfile.mkdtemp(prefix="ostrel-")
        self.xdg = os.path.join(self.tmp, "xdg")
        self.data = os.path.join(self.xdg, "Ostrel")
        os.makedirs(self.data, mode=0o700)
        self.log = os.path.join(self.tmp, "server.log")
        self.comm_log = os.path.join(self.tmp, "comm.log")
        self.transfers = os.path.join(self.tmp, "transfers.txt")
        base = {"serverport": 0, "startonstartup": 1, "allowanonymous": 0}
        base.update(settings or {})
        write_ini(os.path.join(self.data, "FtpSettings.LST"), [("ftpsettings", base)])
        sections = [("ftpmembers", {"ftpmembers": len(members)})]
        sections += [("ftpmember%d" % i, m) for i, m in enumerate(members)]
        write_ini(os.path.join(self.data, "FtpMembers.LST"), sections)
        for name, text in (files or {}).items():
            with open(os.path.join(self.data, name), "w", encoding="utf-8", newline="") as f:
                f.write(text)
        self.args = list(args)
        self.proc = None
        self.port = None

    def folder(self, *parts):
        """A folder inside the fixture's temporary tree (created)."""
        p = os.path.join(self.tmp, *parts)
        os.makedirs(p, exist_ok=True)
        return p

    def start(self):
        env = dict(os.environ, XDG_DATA_HOME=self.xdg,
                   XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                   XDG_RUNTIME_DIR=self.folder("run"))
        self.proc, self.port = launch(
            [self.exe, "--log", self.log, "--comm-log", self.comm_log, "--transfers",
             self.transfers] + self.args, "ostrel-fixture", env)
        return self

    def __enter__(self):
        # A fixture started before the with statement is the one it ends: a second start would
        # leave the first program running after the test.
        return self if self.proc is not None else self.start()

    def stop(self):
        """SIGTERM, then the exit code and stderr; fails on a crash or a sanitizer report."""
        # The shutdown saves every store: a loaded machine may need far longer than usual; a
        # program that hangs still ends killed.
        rc, err = terminate(self.proc, 120)
        if ended_badly(rc, err):
            raise AssertionError("ostrel-fixture ended with %d:\n%s" % (rc, err))
        return err

    def __exit__(self, *exc):
        try:
            if self.proc and self.proc.poll() is None:
                if exc[0] is None:
                    self.stop()
                else:
                    self.proc.kill()
                    self.proc.wait()
        finally:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def connect(self, timeout=30):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=timeout)
        return ftp

    def login(self, user, password):
        ftp = self.connect()
        ftp.login(user, password)
        return ftp

    def url(self, user, password, path=""):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (user, password, self.port, path)

    def log_lines(self, wait_for=None, timeout=10):
        """The system log so far; with wait_for, waits until a line holds that text."""
        return self._text(self.log, wait_for, timeout)

    def web_port(self, timeout=60):
        """The web administration's port, from the system log line that tells it started (waited
        for until the time-out); None when no such line came."""
        log = self.log_lines(wait_for="- Web interface started (Port ", timeout=timeout)
        found = re.search(r"- Web interface started \(Port (\d+),", log)
        return int(found.group(1)) if found else None

    def transfer_lines(self):
        """The transfer list as last written (one line per running transfer)."""
        try:
            return open(self.transfers, encoding="utf-8").read().splitlines()
        except FileNotFoundError:
            return []

    def comm_lines(self, wait_for=None, timeout=10):
        """The communication log so far; with wait_for, waits until a line holds that text."""
        return self._text(self.comm_log, wait_for, timeout)

    @staticmethod
    def _text(path, wait_for, timeout):
        """A log file's text; with wait_for, once it holds that text (or the time is up)."""
        def read():
            return open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if wait_for is not None:
            e2etools.wait_for(lambda: wait_for in read(), timeout)
        return read()


class WebSession:
    """One browser session of the web administration on the port: its cookie and its form
    token, both kept from the last page."""

    def __init__(self, port):
        self.port = port
        self.cookie = ""
        self.token = ""

    def request(self, method, fields=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            headers = {"Cookie": self.cookie} if self.cookie else {}
            body = None
            if fields is not None:
                body = urllib.parse.urlencode(fields)
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            conn.request(method, "/", body, headers)
            reply = conn.getresponse()
            page = reply.read().decode("utf-8", "replace")
            cookie = reply.getheader("Set-Cookie")
            if cookie:
                self.cookie = cookie.split(";", 1)[0]
        finally:
            conn.close()
        token = re.search(r'name="token" value="([^"]*)"', page)
        if token:
            self.token = token.group(1)
        return page
