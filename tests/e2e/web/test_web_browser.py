"""The web administration in a real browser: headless chromium driven over WebDriver logs in,
adds a member, views it, modifies it and deletes it, and leaves a picture of the main page. The
server is ostrel-fixture (the FTP server with its web administration) when it is built, else the
web administration alone."""

import base64
import ftplib
import http.client
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2etools import require  # noqa: E402
try:
    from ostrelfixture import OstrelFixture  # noqa: E402
except ImportError:  # the FTP server's fixture helper is not there
    OstrelFixture = None

OSTREL_FIXTURE = os.environ.get("OSTREL_FIXTURE", "")
FIXTURE = os.environ.get("WEB_FIXTURE", "")
OUTPUT_DIR = os.environ.get("TEST_OUTPUT_DIR", tempfile.gettempdir())
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
PASSWORD = "browser-Pw-42"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class OtherSite:
    """A page of another site (or another port of the same host) that links to the web
    administration and tries to show it in a frame."""

    def __init__(self, address, target):
        page = ('<html><body><a id="go" href="%s">administration</a>'
                '<iframe id="frame" src="%s" width="600" height="400"></iframe>'
                '</body></html>' % (target, target)).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer((address, 0), Handler)
        self.url = "http://%s:%d/" % (address, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class CookieSite:
    """A page on another port of the same host that sets as many large cookies as the browser
    keeps for the host: the browser sends them to every port of it."""

    def __init__(self, address):
        page = (b'<html><body><script>'
                b'for (let i = 0; i < 180; i++) document.cookie = "junk" + i + "=" +'
                b' "x".repeat(4000) + "; path=/; max-age=31536000";'
                b'document.title = "set " + document.cookie.length;'
                b'</script></body></html>')

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer((address, 0), Handler)
        self.url = "http://%s:%d/" % (address, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class WebDriver:
    """The few WebDriver commands the test needs, over the standard library's HTTP client."""

    def __init__(self, port):
        self.port = port
        self.session = None

    def call(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=180)
        try:
            data = None if body is None else json.dumps(body)
            headers = {"Content-Type": "application/json"} if data is not None else {}
            conn.request(method, path, data, headers)
            reply = json.loads(conn.getresponse().read() or b"{}")
        finally:
            conn.close()
        value = reply.get("value")
        if isinstance(value, dict) and "error" in value:
            raise RuntimeError("%s %s: %s" % (method, path, value))
        return value

    def s(self, method, path, body=None):
        return self.call(method, "/session/%s%s" % (self.session, path), body)

    def start(self, profile, names=""):
        """names: resolver rules put before the default ones, such as "MAP a.test 127.0.0.1, "."""
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-proxy-server", "--disable-dev-shm-usage", "--window-size=1280,1024",
                # Any name the browser would look up on its own fails: its traffic stays on
                # the loopback addresses the test gives it.
                "--host-resolver-rules=" + names +
                "MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2",
                "--user-data-dir=" + profile]
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": CHROMIUM, "args": args}}}}
        value = self.call("POST", "/session", caps)
        self.session = value["sessionId"]
        self.s("POST", "/timeouts", {"implicit": 10000, "pageLoad": 120000, "script": 30000})

    def go(self, url):
        self.s("POST", "/url", {"url": url})

    def find(self, css):
        found = self.s("POST", "/element", {"using": "css selector", "value": css})
        if not isinstance(found, dict) or ELEMENT not in found:
            raise RuntimeError("no element %s: %r" % (css, found))
        return found[ELEMENT]

    def type(self, css, text, clear=False):
        element = self.find(css)
        if clear:
            self.s("POST", "/element/%s/clear" % element, {})
        self.s("POST", "/element/%s/value" % element, {"text": text})

    def click(self, css):
        self.s("POST", "/element/%s/click" % self.find(css), {})

    def submit(self, css):
        """Clicks and waits until the browser shows the next page (the old one's root is gone)."""
        old = self.find("html")
        self.click(css)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            try:
                self.s("GET", "/element/%s/name" % old)
            except RuntimeError as e:
                # Depending on when the old page goes, the driver calls its root stale or
                # reports that the node no longer belongs to the document.
                if "stale element" in str(e) or "does not belong to the document" in str(e):
                    return
                raise
            time.sleep(0.05)
        raise AssertionError("no new page after clicking " + css)

    def into_frame(self, css):
        self.s("POST", "/frame", {"id": {ELEMENT: self.find(css)}})

    def out_of_frame(self):
        self.s("POST", "/frame/parent", {})

    def value(self, css):
        return self.s("GET", "/element/%s/property/value" % self.find(css))

    def selected(self, css):
        return self.s("GET", "/element/%s/selected" % self.find(css))

    def source(self):
        return self.s("GET", "/source")

    def script(self, code):
        return self.s("POST", "/execute/sync", {"script": code, "args": []})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("GET", "/screenshot")))

    def quit(self):
        if self.session:
            try:
                self.s("DELETE", "")
            except Exception:  # the browser may already be gone; the driver is ended anyway
                pass
            self.session = None


def start_chromedriver(log_path, env=None, attempts=5):
    """Starts the driver on a port of its own and waits until it is ready. A port found free can be
    taken by another program before the driver binds it (the driver then ends at once): such a
    start is tried again on another port. Returns the process and a WebDriver for it."""
    for _ in range(attempts):
        port = free_port()
        with open(log_path, "a") as log:
            driver = subprocess.Popen([CHROMEDRIVER, "--port=%d" % port, "--allowed-ips=127.0.0.1"],
                                      stdout=log, stderr=subprocess.STDOUT, env=env)
        browser = WebDriver(port)
        deadline = time.monotonic() + 60
        while driver.poll() is None and time.monotonic() < deadline:
            try:
                if browser.call("GET", "/status").get("ready"):
                    return driver, browser
            except OSError:
                pass
            time.sleep(0.2)
        if driver.poll() is None:
            driver.kill()
        driver.wait(timeout=60)
    with open(log_path, encoding="utf-8", errors="replace") as log:
        raise AssertionError("chromedriver did not come up:\n" + log.read()[-2000:])


class WebBrowserTest(unittest.TestCase):
    def setUp(self):
        require((OSTREL_FIXTURE and OstrelFixture) or (FIXTURE and os.path.exists(FIXTURE)),
                "no fixture built")
        for program in (CHROMIUM, CHROMEDRIVER):
            require(os.path.exists(program), program + " is not installed")
        self.tmp = tempfile.mkdtemp(prefix="ostrel-web-")
        env = dict(os.environ, OSTREL_WEB_PASSWORD=PASSWORD, XDG_DATA_HOME=self.tmp,
                   XDG_CONFIG_HOME=self.tmp, XDG_RUNTIME_DIR=self.tmp)
        self.ostrel = None
        self.fixture = None
        if OSTREL_FIXTURE and OstrelFixture is not None:
            # The whole server: the web administration starts with the FTP server.
            self.ostrel = OstrelFixture(settings={
                "webinterfaceenabled": 1, "webinterfaceport": 0,
                "webinterfaceusers": "admin=%s;" % PASSWORD, "servertitle": "Ostrel"}).start()
            port = self.ostrel.web_port()
            self.assertIsNotNone(port, self.ostrel.log_lines())
            self.base = "http://127.0.0.1:%d/" % port
        else:
            self.fixture = subprocess.Popen([FIXTURE], stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            env=env, text=True)
            line = self.fixture.stdout.readline().split()
            self.assertEqual(line[0], "PORT", line)
            self.base = "http://127.0.0.1:%s/" % line[1]

        self.chromedriver, self.browser = start_chromedriver(
            os.path.join(self.tmp, "chromedriver.log"), env)
        self.browser.start(os.path.join(self.tmp, "profile"))

    def tearDown(self):
        self.browser.quit()
        self.chromedriver.terminate()
        self.chromedriver.wait(timeout=60)
        if self.ostrel:
            self.ostrel.stop()
            with open(os.path.join(self.ostrel.data, "FtpSettings.LST"), encoding="utf-8") as f:
                self.assertNotIn(PASSWORD, f.read(), "the web password is stored hashed")
            self.ostrel.__exit__(None, None, None)
        else:
            out, err = self.fixture.communicate(timeout=120)
            self.assertEqual(self.fixture.returncode, 0, err)
            self.assertNotIn("ERROR: AddressSanitizer", err)
            self.assertNotIn("runtime error:", err)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_login_add_view_modify_delete(self):
        b = self.browser
        b.go(self.base)
        self.assertIn("Try to login", b.source())
        b.type("input[name=username]", "admin")
        b.type("input[name=password]", "wrong")
        b.submit("input[type=submit]")
        self.assertIn("Try to login", b.source())

        b.type("input[name=username]", "admin")
        b.type("input[name=password]", PASSWORD)
        b.submit("input[type=submit]")
        self.assertIn("Server Statistics:", b.source())
        self.assertEqual(b.script("return document.cookie"), "", "the session cookie is HttpOnly")

        # Add: every box starts set; one is cleared. (The form sits inside the table, so the
        # parser does not nest its fields under it; they still belong to it.)
        b.type("input[name=addnewmember]", "alice")
        b.type("input[name=pass]", "alice-Pw-1")
        b.type("input[name=home]", "/srv/alice")
        b.click("input[name=allowdeletedir]")
        b.type("input[name=virtualdir]", "music=/srv/music;")
        b.submit("input[value='Add new member']")
        self.assertIn("New ftp member added (alice)", b.source())
        b.submit("a[href='/']")
        page = b.source()
        self.assertIn(">alice<", page)
        self.assertIn("music=/srv/music;", page)
        os.makedirs(os.path.join(OUTPUT_DIR, "screenshots", "web"), exist_ok=True)
        picture = os.path.join(OUTPUT_DIR, "screenshots", "web", "main_page.png")
        b.screenshot(picture)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        if self.ostrel:
            # The member added in the browser logs in over FTP.
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.ostrel.port, timeout=60)
            ftp.login("alice", "alice-Pw-1")
            ftp.quit()

        # View.
        b.submit("input[name=viewmember][value=alice] ~ input[type=submit]")
        self.assertIn("Member data:", b.source())
        self.assertEqual(b.value("input[name=modifymember]"), "alice")
        self.assertEqual(b.value("input[name=home]"), "/srv/alice")
        self.assertEqual(b.value("input[name=pass]"), "")
        self.assertTrue(b.selected("input[name=allowdownload]"))
        self.assertFalse(b.selected("input[name=allowdeletedir]"))

        # Modify.
        b.type("input[name=home]", "/srv/alice2", clear=True)
        b.click("input[name=allowdownload]")
        b.submit("input[value='Modify member']")
        self.assertIn("Ftp member \"alice\" modified succesfully.", b.source())
        b.submit("a[href='/']")
        b.submit("input[name=viewmember][value=alice] ~ input[type=submit]")
        self.assertEqual(b.value("input[name=home]"), "/srv/alice2")
        self.assertFalse(b.selected("input[name=allowdownload]"))
        self.assertTrue(b.selected("input[name=allowupload]"))
        b.submit("a[href='/']")

        # Delete.
        b.submit("input[name=deletemember][value=alice] ~ input[type=submit]")
        self.assertIn("Ftp member alice deleted.", b.source())
        b.submit("a[href='/']")
        page = b.source()
        self.assertIn("Members list:", page)
        self.assertNotIn(">alice<", page)
        self.assertNotIn(PASSWORD, page)
        self.assertNotIn("alice-Pw-1", page)


    def login(self):
        b = self.browser
        b.go(self.base)
        b.type("input[name=username]", "admin")
        b.type("input[name=password]", PASSWORD)
        b.submit("input[type=submit]")
        self.assertIn("Server Statistics:", b.source())

    def test_a_link_from_another_site_keeps_the_login_and_no_page_frames_it(self):
        b = self.browser
        self.login()
        # A page on another port of the same host: the logged-in page is not shown in its frame.
        same_host = OtherSite("127.0.0.1", self.base)
        other_site = OtherSite("127.0.0.2", self.base)
        try:
            b.go(same_host.url)
            # The page's load, which the driver waits for, ends after its frame's.
            self.assertIn('id="frame"', b.source())
            b.into_frame("#frame")
            framed = b.source()
            b.out_of_frame()
            self.assertNotIn("Server Statistics:", framed)
            self.assertNotIn("Delete", framed)

            # Following a link from another site keeps the owner logged in.
            b.go(other_site.url)
            b.submit("#go")
            self.assertIn("Server Statistics:", b.source())
            b.go(self.base)
            self.assertIn("Server Statistics:", b.source(), "still logged in afterwards")
        finally:
            same_host.close()
            other_site.close()

    def test_cookies_another_port_sets_are_cleared_by_the_next_page(self):
        b = self.browser
        self.login()
        site = CookieSite("127.0.0.1")
        try:
            b.go(site.url)
            self.assertGreater(len(b.script("return document.cookie")), 100000)
        finally:
            site.close()
        # The owner comes back a moment later, after the server has closed the browser's idle
        # connections: the next page of the administration says what happened and makes the
        # browser drop the cookies of the host (its own session's too); the one after is the
        # login form.
        time.sleep(7)
        b.go(self.base)
        page = b.source()
        self.assertIn("Its cookies have been cleared", page)
        os.makedirs(os.path.join(OUTPUT_DIR, "screenshots", "web"), exist_ok=True)
        b.screenshot(os.path.join(OUTPUT_DIR, "screenshots", "web", "cookies_cleared.png"))
        b.go(self.base)
        self.assertIn("Try to login", b.source())
        self.login()


if __name__ == "__main__":
    unittest.main()
