"""The whole server (ostrel-fixture, the FTP server with its web administration) against two
outsiders: a page of another port of the owner's own host, open in the owner's browser (headless
chromium), that posts wrong logins to the web administration through that browser; and a flood
of page requests from several addresses while failed FTP logins must still reach the log."""

import ftplib
import http.server
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)
import e2etools  # noqa: E402
from ostrelfixture import OstrelFixture  # noqa: E402
from test_web_browser import CHROMEDRIVER, CHROMIUM, start_chromedriver  # noqa: E402

OSTREL_FIXTURE = os.environ.get("OSTREL_FIXTURE", "")
PASSWORD = "hostile-Pw-42"


def fetch_login_form(port, source):
    """What the attacker's own server gets from the login page: its token and cookie."""
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(30)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % port)
    data = e2etools.read_all(s)
    token = re.search(rb'name="token" value="(\w+)"', data).group(1).decode()
    cookie = re.search(rb"Set-Cookie: (OSTRELLOGIN=\w+)", data)
    return token, cookie.group(1).decode() if cookie else ""


def post_wrong_login(port, source, token, cookie, user):
    """One wrong login posted from the source address with a login form's token and cookie; the
    status of the answer."""
    body = ("token=%s&username=%s&password=wrong" % (token, user)).encode()
    s = socket.socket()
    s.bind((source, 0))
    s.settimeout(60)
    s.connect(("127.0.0.1", port))
    s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n"
              b"Content-Type: application/x-www-form-urlencoded\r\nCookie: %s\r\n"
              b"Content-Length: %d\r\n\r\n%s" % (port, cookie.encode(), len(body), body))
    data = e2etools.read_all(s)
    return int(data.split(b" ", 2)[1]) if data.startswith(b"HTTP/") else 0


class HostilePage:
    """A page on another port of 127.0.0.1. Its server fetches a login form of the web
    administration for itself, then hands the owner's browser a script that plants the form's
    cookie and posts ten wrong logins with its token, all at once, without waiting for answers
    longer than a few seconds."""

    def __init__(self, target_port):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                token, cookie = fetch_login_form(target_port, "127.0.0.3")
                page = ("""<html><head><title>waiting</title></head><body><script>
document.cookie = "%s; path=/";
const body = "token=%s&username=admin&password=wrong";
const posts = [];
for (let i = 0; i < 10; i++)
  posts.push(fetch("http://127.0.0.1:%d/", {method: "POST", mode: "no-cors",
    credentials: "include", body: body,
    headers: {"Content-Type": "application/x-www-form-urlencoded"}}).catch(() => 0));
Promise.race([Promise.allSettled(posts), new Promise(r => setTimeout(r, 5000))])
  .then(() => { document.title = "done"; });
</script></body></html>""" % (cookie, token, target_port)).encode()
                outer.served += self.path == "/"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.served = 0
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class RebindingPage:
    """A page under the name rebind.test, which the browser resolves to 127.0.0.1: the name a
    hostile site hands first to its own server and then to the owner's host. The page is served
    by the attacker's server on a port of its own; once the owner's browser shows it, that server
    goes and the web administration takes its port, so that the page's script, still of the
    origin http://rebind.test:<port>, reaches the administration (attack()): it reads the login
    page for its token and posts five wrong logins, each status in window.statuses."""

    PAGE = b"""<html><head><title>waiting</title></head><body><script>
window.statuses = [];
window.attack = async () => {
  let token = "";
  try {
    const r = await fetch("/", {credentials: "include"});
    window.statuses.push(r.status);
    const m = (await r.text()).match(/name="token" value="(\\w+)"/);
    if (m) token = m[1];
  } catch (e) { window.statuses.push(0); }
  const body = "token=" + token + "&username=admin&password=wrong";
  for (let i = 0; i < 5; i++) {
    try {
      const r = await fetch("/", {method: "POST", credentials: "include", body: body,
        headers: {"Content-Type": "application/x-www-form-urlencoded"}});
      window.statuses.push(r.status);
    } catch (e) { window.statuses.push(0); }
  }
  document.title = "done";
};
</script></body></html>"""

    def __init__(self):
        page = self.PAGE

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        http.server.HTTPServer.allow_reuse_address = True
        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = "http://rebind.test:%d/" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebHostileTest(unittest.TestCase):
    def setUp(self):
        e2etools.require(OSTREL_FIXTURE, "no ostrel-fixture built")
        self.tmp = tempfile.mkdtemp(prefix="ostrel-web-hostile-")
        self.ostrel = None

    def start_server(self, autoban, port=0, logins=3):
        settings = {"webinterfaceenabled": 1, "webinterfaceport": port,
                    "webinterfaceusers": "admin=%s;" % PASSWORD, "servertitle": "Ostrel",
                    "autoban": autoban, "autoban_logins": logins, "autoban_minutes": 10}
        self.ostrel = OstrelFixture(settings=settings).start()
        self.port = self.ostrel.web_port()
        self.assertIsNotNone(self.port, self.ostrel.log_lines())
        self.base = "http://127.0.0.1:%d/" % self.port

    def tearDown(self):
        if self.ostrel:
            self.ostrel.stop()
            self.ostrel.__exit__(None, None, None)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_browser(self, names=""):
        for program in (CHROMIUM, CHROMEDRIVER):
            e2etools.require(os.path.exists(program), program + " is not installed")
        driver, browser = start_chromedriver(os.path.join(self.tmp, "chromedriver.log"))

        def end_driver():
            driver.terminate()
            driver.wait(timeout=60)
        self.addCleanup(end_driver)
        browser.start(os.path.join(self.tmp, "profile"), names)
        self.addCleanup(browser.quit)
        return browser

    def test_a_hostile_page_leaves_the_owner_without_delay_or_ban(self):
        self.start_server(autoban=1)
        b = self.start_browser()
        hostile = HostilePage(self.port)
        try:
            # The owner has the login page open, then visits the hostile page.
            b.go(self.base)
            self.assertIn("Try to login", b.source())
            b.go(hostile.url)
            self.assertTrue(e2etools.wait_for(
                lambda: b.script("return document.title") == "done", 60))
            self.assertGreaterEqual(hostile.served, 1)
        finally:
            hostile.close()
        log = self.ostrel.log_lines()
        self.assertNotIn("AutoBan (login)", log)
        # FTP from the owner's address is not refused.
        ftp = self.ostrel.connect()
        self.assertTrue(ftp.getwelcome().startswith("220"), ftp.getwelcome())
        ftp.close()
        # The owner's own login is taken at once.
        b.go(self.base)
        b.type("input[name=username]", "admin")
        b.type("input[name=password]", PASSWORD)
        start = time.monotonic()
        b.submit("input[type=submit]")
        took = time.monotonic() - start
        self.assertIn("Server Statistics:", b.source())
        self.assertLess(took, 10, "the owner's login was held back")
        with open(os.path.join(self.ostrel.data, "FtpSettings.LST"), encoding="utf-8") as f:
            self.assertNotIn("127.0.0.1=autoban", f.read())

    def test_a_page_under_a_rebound_host_name_gets_nothing_and_bans_nobody(self):
        b = self.start_browser("MAP rebind.test 127.0.0.1, ")
        page = RebindingPage()
        try:
            b.go(page.url)
            self.assertEqual(b.script("return document.title"), "waiting")
        finally:
            page.close()
        # The name now leads to the web administration, on the port the page came from.
        self.start_server(autoban=1, port=page.port)
        self.assertEqual(self.port, page.port)
        b.script("window.attack(); return 1;")
        self.assertTrue(e2etools.wait_for(
            lambda: b.script("return document.title") == "done", 60))
        statuses = b.script("return window.statuses")
        self.assertEqual(statuses, [421] * 6, "the page got an answer")
        log = self.ostrel.log_lines()
        self.assertNotIn("AutoBan (login)", log)
        self.assertNotIn("HTTP> 127.0.0.1> login", log)
        with open(os.path.join(self.ostrel.data, "FtpSettings.LST"), encoding="utf-8") as f:
            self.assertNotIn("127.0.0.1=autoban", f.read())
        # FTP from the owner's address is open, and the owner logs in under the address.
        ftp = self.ostrel.connect()
        self.assertTrue(ftp.getwelcome().startswith("220"), ftp.getwelcome())
        ftp.close()
        b.go(self.base)
        b.type("input[name=username]", "admin")
        b.type("input[name=password]", PASSWORD)
        b.submit("input[type=submit]")
        self.assertIn("Server Statistics:", b.source())

    def test_bans_of_hundreds_of_web_addresses_keep_every_ftp_line_and_every_ban_line(self):
        # Each of 480 addresses fails three web logins and is banned at the third, while failed
        # FTP logins of other addresses come in between.
        self.start_server(autoban=1, logins=2)
        sources = ["127.1.%d.%d" % (a // 200, 1 + a % 200) for a in range(480)]
        statuses = []

        def attack(mine):
            for source in mine:
                token, cookie = fetch_login_form(self.port, source)
                for i in range(3):
                    statuses.append(post_wrong_login(self.port, source, token, cookie,
                                                     "u%s-%d" % (source, i)))

        threads = [threading.Thread(target=attack, args=(sources[i::24],)) for i in range(24)]
        for t in threads:
            t.start()
        try:
            for i in range(20):
                ftp = ftplib.FTP()
                ftp.connect("127.0.0.1", self.ostrel.port, timeout=30,
                            source_address=("127.0.2.%d" % (i + 1), 0))
                with self.assertRaises(ftplib.error_perm):
                    ftp.login("ghost%d" % i, "wrong")
                ftp.close()
                time.sleep(0.2)
        finally:
            for t in threads:
                t.join()
        self.assertEqual(statuses, [200] * (480 * 3))
        def unlogged():
            log = self.ostrel.log_lines()
            return [a for a in sources if log.count("HTTP> %s> AutoBan (login)\n" % a) != 1]
        # The last lines reach the log file at the next drains.
        e2etools.wait_for(lambda: not unlogged(), 30, 0.5)
        self.assertEqual(unlogged(), [], "ban lines missing from the log")
        log = self.ostrel.log_lines()
        missing = [i for i in range(20) if "Failed to authenticate as ghost%d\n" % i not in log]
        self.assertEqual(missing, [], "failed FTP logins missing from the log")
        # Every address's login lines (the login page and three failed logins) are told in all,
        # and a count of more only ever follows a line of the same text that was shown.
        told, wrong = {}, []
        for line in log.split("\n"):
            m = re.fullmatch(r"(HTTP> (\S+)> login)(?: \((\d+) (more|times)\))?", line)
            if not m:
                continue
            text, source, n, kind = m.groups()
            if kind == "more" and told.get(source, 0) == 0:
                wrong.append(line)
            told[source] = told.get(source, 0) + (int(n) if n else 1)
        self.assertEqual(wrong, [], "a count of more with no line shown before it")
        self.assertEqual([a for a in sources if told.get(a) != 4], [],
                         "login lines not told four times")

    def test_a_name_under_attack_leaves_the_owner_after_a_typo_unbanned_with_ftp_open(self):
        # Sixteen addresses guess the owner's web login name once each, so that the name waits
        # far beyond a request's deadline; the owner then mistypes once and tries the right
        # password five times.
        self.start_server(autoban=1)
        sources = ["127.0.3.%d" % a for a in range(1, 17)]
        statuses = []

        def guess(source):
            token, cookie = fetch_login_form(self.port, source)
            statuses.append(post_wrong_login(self.port, source, token, cookie, "admin"))

        threads = [threading.Thread(target=guess, args=(s,)) for s in sources]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(statuses, [200] * 16)
        token, cookie = fetch_login_form(self.port, "127.0.0.1")
        self.assertEqual(post_wrong_login(self.port, "127.0.0.1", token, cookie, "admin"), 200)
        pages = [self.post_login("127.0.0.1", token, cookie, PASSWORD) for _ in range(5)]
        for page in pages:
            self.assertNotIn(b"Login incorrect.", page)
            self.assertTrue(b"Server Statistics:" in page or re.search(
                rb"This user name is waiting after failed logins: try again in \d+ seconds\.",
                page), page[-400:])
        time.sleep(1.5)  # the log's next drain
        self.assertNotIn("127.0.0.1> AutoBan", self.ostrel.log_lines())
        with open(os.path.join(self.ostrel.data, "FtpSettings.LST"), encoding="utf-8") as f:
            self.assertNotIn("127.0.0.1=autoban", f.read())
        ftp = self.ostrel.connect()
        self.assertTrue(ftp.getwelcome().startswith("220"), ftp.getwelcome())
        ftp.close()

    def post_login(self, source, token, cookie, password):
        """The page answering a login posted from the source with a form's token and cookie."""
        body = ("token=%s&username=admin&password=%s" % (token, password)).encode()
        s = socket.socket()
        s.bind((source, 0))
        s.settimeout(60)
        s.connect(("127.0.0.1", self.port))
        s.sendall(b"POST / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\nCookie: %s\r\n"
                  b"Content-Length: %d\r\n\r\n%s" % (self.port, cookie.encode(), len(body),
                                                      body))
        return e2etools.read_all(s)

    def test_failed_ftp_logins_reach_the_log_during_a_flood_of_page_requests(self):
        self.start_server(autoban=0)
        stop = threading.Event()
        answered = []

        def flood(source):
            count = 0
            while not stop.is_set():
                try:
                    s = socket.socket()
                    s.bind((source, 0))
                    s.settimeout(30)
                    s.connect(("127.0.0.1", self.port))
                    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 100)
                    data = b""
                    while data.count(b"</html>") < 100:
                        chunk = s.recv(1 << 16)
                        if not chunk:
                            break
                        data += chunk
                    count += data.count(b"</html>")
                    s.close()
                except OSError:
                    pass  # refused or closed: try again
            answered.append(count)

        threads = [threading.Thread(target=flood, args=("127.0.0.%d" % (2 + i % 4),))
                   for i in range(8)]
        for t in threads:
            t.start()
        try:
            time.sleep(1)
            for i in range(20):
                ftp = self.ostrel.connect()
                with self.assertRaises(ftplib.error_perm):
                    ftp.login("ghost%d" % i, "wrong")
                ftp.close()
                time.sleep(0.1)
        finally:
            stop.set()
            for t in threads:
                t.join()
        self.assertGreater(sum(answered), 1000, "the flood ran")
        log = self.ostrel.log_lines(wait_for="Failed to authenticate as ghost19")
        missing = [i for i in range(20) if "Failed to authenticate as ghost%d\n" % i not in log]
        self.assertEqual(missing, [], "failed logins missing from the log")
        # The flood's own lines are there once per drain, with their count.
        self.assertIn("HTTP> 127.0.0.2> login", log)
        self.assertRegex(log, r"HTTP> 127\.0\.0\.2> login \(\d+ more\)")


if __name__ == "__main__":
    unittest.main()
