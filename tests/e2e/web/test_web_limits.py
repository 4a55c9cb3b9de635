"""The web administration process against an outsider: a flood of header lines leaves its memory
where it was, another address gets the login page from curl while one address holds 500 slow
connections, and a flood of requests without a cookie does not keep curl from logging in."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2etools import require, require_program, rss_kb  # noqa: E402

FIXTURE = os.environ.get("WEB_FIXTURE", "")
PASSWORD = "limits-Pw-42"


def raise_descriptor_limit():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class WebLimitsTest(unittest.TestCase):
    def setUp(self):
        require(FIXTURE and os.path.exists(FIXTURE), "no fixture built")
        require_program("curl")
        raise_descriptor_limit()
        self.tmp = tempfile.mkdtemp(prefix="ostrel-web-limits-")
        env = dict(os.environ, OSTREL_WEB_PASSWORD=PASSWORD, XDG_DATA_HOME=self.tmp,
                   XDG_CONFIG_HOME=self.tmp, XDG_RUNTIME_DIR=self.tmp)
        self.fixture = subprocess.Popen([FIXTURE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env, text=True)
        line = self.fixture.stdout.readline().split()
        self.assertEqual(line[0], "PORT", line)
        self.port = int(line[1])
        self.base = "http://127.0.0.1:%d/" % self.port
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()
        out, err = self.fixture.communicate(timeout=120)
        self.assertEqual(self.fixture.returncode, 0, err)
        self.assertNotIn("ERROR: AddressSanitizer", err)
        self.assertNotIn("runtime error:", err)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def curl(self, *args, source="127.0.0.1"):
        """Runs curl against the server; returns (status code, seconds, body)."""
        out = subprocess.run(["curl", "-s", "--interface", source, "--max-time", "30",
                              "-w", "\n%{http_code} %{time_total}", *args],
                             capture_output=True, text=True, timeout=60).stdout
        body, _, tail = out.rpartition("\n")
        code, seconds = tail.split()
        return int(code), float(seconds), body

    def header_flood(self, megabytes, line_length):
        """One request whose header lines go on until the server closes or the size is sent."""
        s = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        lines = ("X-Flood: " + "a" * (line_length - 11) + "\r\n").encode() * 64
        sent = 0
        try:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            while sent < megabytes << 20:
                s.sendall(lines)
                sent += len(lines)
        except OSError:
            pass  # the server closed: it took no more
        finally:
            s.close()
        return sent

    def test_a_header_flood_leaves_the_memory_where_it_was(self):
        code, _, page = self.curl(self.base)
        self.assertEqual(code, 200)
        before = rss_kb(self.fixture.pid)
        # Short lines from three connections at once, long ones from one, then many in turn.
        floods = [threading.Thread(target=self.header_flood, args=(20, 5)) for _ in range(3)]
        floods.append(threading.Thread(target=self.header_flood, args=(300, 4096)))
        for t in floods:
            t.start()
        for t in floods:
            t.join()
        for _ in range(30):
            self.header_flood(1, 5)
        after = rss_kb(self.fixture.pid)
        self.assertLess(after - before, 5 * 1024, "resident memory %d KB -> %d KB" % (before, after))
        code, _, page = self.curl(self.base)
        self.assertEqual(code, 200)
        self.assertIn("Try to login", page)

    def test_another_address_is_served_while_one_holds_500_slow_connections(self):
        for _ in range(500):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
            self.held.append(s)
        times = []
        for _ in range(3):
            code, seconds, page = self.curl(self.base, source="127.0.0.2")
            self.assertEqual(code, 200)
            self.assertIn("Try to login", page)
            times.append(seconds)
        self.assertLess(min(times), 1.0, times)

    def test_a_flood_without_cookies_does_not_stop_a_login(self):
        jar = os.path.join(self.tmp, "cookies")
        code, _, page = self.curl("-c", jar, "-b", jar, self.base, source="127.0.0.2")
        self.assertEqual(code, 200)
        token = re.search(r'name="token" value="(\w+)"', page).group(1)

        def flood(count, answers):
            # Each connection asks as often as one connection may (100 requests).
            for _ in range(count // 100):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=60)
                s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 100)
                data = b""
                while data.count(b"</html>") < 100:
                    chunk = s.recv(1 << 16)
                    if not chunk:
                        break
                    data += chunk
                s.close()
                answers.append(data)

        answers = []
        threads = [threading.Thread(target=flood, args=(500, answers)) for _ in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        replies = b"".join(answers)
        self.assertEqual(replies.count(b"Try to login"), 1500)
        self.assertNotIn(b"OSTRELSESSION=", replies, "no session for them")

        code, _, page = self.curl("-c", jar, "-b", jar, "--data-urlencode", "token=" + token,
                                  "--data-urlencode", "username=admin",
                                  "--data-urlencode", "password=" + PASSWORD, self.base,
                                  source="127.0.0.2")
        self.assertEqual(code, 200)
        self.assertIn("Server Statistics:", page)
        code, _, page = self.curl("-b", jar, self.base, source="127.0.0.2")
        self.assertIn("Server Statistics:", page, "the session holds")


if __name__ == "__main__":
    unittest.main()
