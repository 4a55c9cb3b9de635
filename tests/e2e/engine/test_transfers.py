"""Data connections and file transfers against ftp-fixture: curl, lftp and ftplib on 127.0.0.1."""
import ftplib
import hashlib
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from ftpfixture import Fixture  # noqa: E402

USER, PASS = "test", "test"
TIMEOUT = 60


def payload(n, seed=1):
    r = random.Random(seed)
    return bytes(r.getrandbits(8) for _ in range(n)) if n < 4096 else r.randbytes(n)


def login(port, source=None):
    f = ftplib.FTP(timeout=TIMEOUT, source_address=(source, 0) if source else None)
    f.connect("127.0.0.1", port)
    f.login(USER, PASS)
    if os.environ.get('FTPDEBUG'): f.set_debuglevel(2)
    return f


def pasv_addr(reply):
    nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
    return ".".join(nums[:4]), int(nums[4]) * 256 + int(nums[5])


def send_raw(f, line):
    f.sock.sendall((line + "\r\n").encode())


def free_port_range(size):
    """A start port whose next `size` ports can be bound now (below the ephemeral range)."""
    for _ in range(200):
        start = random.randrange(20000, 30000 - size)
        socks = []
        try:
            for p in range(start, start + size):
                s = socket.socket()
                socks.append(s)
                s.bind(("0.0.0.0", p))
            return start
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port range")


class Transfers(unittest.TestCase):
    def setUp(self):
        self.fx = Fixture()
        self.fx.__enter__()
        self.root = self.fx.root
        self.tmp = tempfile.TemporaryDirectory()
        self.local = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()
        self.fx.__exit__(None, None, None)

    def url(self, name):
        return "ftp://%s:%s@127.0.0.1:%d/%s" % (USER, PASS, self.fx.port, name)

    def put_local(self, name, data):
        p = os.path.join(self.local, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def server_file(self, name):
        with open(os.path.join(self.root, name), "rb") as f:
            return f.read()

    def curl(self, *args):
        r = subprocess.run(["curl", "-s", "-S", "--max-time", str(TIMEOUT), *args],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_curl_passive_and_active(self):
        data = payload(3 * 1024 * 1024 + 17)
        src = self.put_local("src.bin", data)
        for mode, extra in (("pasv", []), ("active", ["--ftp-port", "127.0.0.1"])):
            with self.subTest(mode=mode):
                name = "up-%s.bin" % mode
                self.curl(*extra, "-T", src, self.url(name))
                self.assertEqual(self.server_file(name), data)
                dst = os.path.join(self.local, "down-%s.bin" % mode)
                self.curl(*extra, "-o", dst, self.url(name))
                with open(dst, "rb") as f:
                    self.assertEqual(f.read(), data)

    def test_curl_resume_and_append(self):
        data = payload(2 * 1024 * 1024 + 5, seed=2)
        with open(os.path.join(self.root, "full.bin"), "wb") as f:
            f.write(data)
        # Download resume: the local copy holds the first part.
        part = self.put_local("part.bin", data[:700001])
        self.curl("-C", "-", "-o", part, self.url("full.bin"))
        with open(part, "rb") as f:
            self.assertEqual(f.read(), data)
        # Upload resume: the server copy holds the first part (SIZE, then APPE).
        with open(os.path.join(self.root, "half.bin"), "wb") as f:
            f.write(data[:123457])
        self.curl("-C", "-", "-T", self.put_local("all.bin", data), self.url("half.bin"))
        self.assertEqual(self.server_file("half.bin"), data)
        # Append.
        tail = payload(5000, seed=3)
        self.curl("--append", "-T", self.put_local("tail.bin", tail), self.url("half.bin"))
        self.assertEqual(self.server_file("half.bin"), data + tail)

    def test_lftp_put_get(self):
        data = payload(1024 * 1024 + 3, seed=4)
        src = self.put_local("l.bin", data)
        dst = os.path.join(self.local, "back.bin")
        script = ("set net:max-retries 1; set net:timeout 30; set cmd:fail-exit true; "
                  "open -u %s,%s -p %d 127.0.0.1; put %s -o l.bin; get l.bin -o %s"
                  % (USER, PASS, self.fx.port, src, dst))
        r = subprocess.run(["lftp", "-c", script], capture_output=True, text=True,
                           timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.server_file("l.bin"), data)
        with open(dst, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_parameter_replies(self):
        f = login(self.fx.port)
        cases = [
            ("TYPE L 8", "500 'TYPE L 8': command not understood."),
            ("TYPE i", "200 Type set to i."),
            ("TYPE A N", "200 Type set to A N."),
            ("STRU F", "200 Ok. STRU parameter 'F' ignored."),
            ("MODE s", "200 MODE S Ok"),
            ("MODE Z", "502 MODE Z not supported"),
            ("MODE", "501 Missing argument for MODE"),
            ("REST abc", "350 REST supported. Ready to resume at byte offset 0."),
            ("REST 5000000000", "350 REST supported. Ready to resume at byte offset 5000000000."),
            ("REST 99999999999999999999", "501 Required byte offset parameter bad or missing."),
            ("PORT 127,0,0,1,x,1", "501 Invalid PORT command."),
            ("ABOR", "225 ABOR command successful."),
        ]
        for cmd, want in cases:
            with self.subTest(cmd=cmd):
                send_raw(f, cmd)
                self.assertEqual(f.getmultiline(), want)
        f.close()
        g = ftplib.FTP(timeout=TIMEOUT)
        g.connect("127.0.0.1", self.fx.port)
        for cmd in ("PORT 127,0,0,1,4,1", "PASV", "RETR x", "STOR x", "TYPE I"):
            with self.subTest(before_login=cmd):
                send_raw(g, cmd)
                self.assertEqual(g.getmultiline(), "530 Please login with USER and PASS.")
        g.close()

    def test_rest_store_and_resume_errors(self):
        with open(os.path.join(self.root, "ten.bin"), "wb") as fh:
            fh.write(b"0123456789")
        f = login(self.fx.port)
        f.voidcmd("TYPE I")
        # REST inside an existing file overwrites from there and keeps the rest.
        f.sendcmd("REST 5")
        self.assertEqual(f.storbinary("STOR ten.bin", _Bytes(b"abc")), "226 File received ok")
        self.assertEqual(self.server_file("ten.bin"), b"01234abc89")
        # REST beyond a missing file: the upload fails and no file is left announced as good.
        f.sendcmd("REST 100")
        with self.assertRaises(ftplib.error_temp) as cm:
            f.storbinary("STOR missing.bin", _Bytes(b"xyz"))
        self.assertEqual(str(cm.exception),
                         "426 Connection closed; Unable to set resume position in local file.")
        self.assertFalse(os.path.exists(os.path.join(self.root, "missing.bin")))
        # REST is spent by the failed transfer: a plain download follows.
        self.assertEqual(_retr(f, "ten.bin"), b"01234abc89")
        # APPE of a missing file creates it from offset 0.
        conn, resp = _open(f, "APPE new.bin")
        self.assertEqual(resp, '150 APPE supported.  Ready to append file "new.bin" at offset 0.')
        conn.sendall(b"hello")
        conn.close()
        self.assertEqual(f.voidresp(), "226 File received ok")
        self.assertEqual(self.server_file("new.bin"), b"hello")
        # An empty upload creates an empty file, an empty download is a bare 226.
        self.assertEqual(f.storbinary("STOR empty.bin", _Bytes(b"")), "226 File received ok")
        self.assertEqual(self.server_file("empty.bin"), b"")
        out = []
        self.assertEqual(f.retrbinary("RETR empty.bin", out.append), "226 File sent ok")
        self.assertEqual(out, [])
        with self.assertRaises(ftplib.error_perm) as cm:
            f.retrbinary("RETR nothere.bin", out.append)
        self.assertTrue(str(cm.exception).startswith("550 '"), str(cm.exception))
        self.assertTrue(str(cm.exception).endswith("nothere.bin': no such file or directory."))
        f.quit()

    def test_stou_names(self):
        f = login(self.fx.port)
        names = []
        for content in (b"one", b"two"):
            conn, resp = _open(f, "STOU")
            self.assertTrue(resp.startswith("150 Opening data connection for FTP"), resp)
            name = resp[len("150 Opening data connection for "):-1]
            conn.sendall(content)
            conn.close()
            self.assertEqual(f.voidresp(), "250 '%s': file created." % name)
            self.assertEqual(self.server_file(name), content)
            names.append(name)
        t = time.localtime()
        stem = "FTP%02d%d%d%d" % (t.tm_year % 100, t.tm_mon, t.tm_mday, t.tm_hour)
        if names[0][:-1] == names[1][:-1]:  # unless the hour turned in between
            self.assertEqual(names, [stem + "0", stem + "1"])
        f.quit()

    def test_beyond_32_bits(self):
        big = 5 * 1024 * 1024 * 1024 + 11
        with open(os.path.join(self.root, "sparse.bin"), "wb") as fh:
            fh.truncate(big - 6)
            fh.seek(big - 6)
            fh.write(b"END!!!")
        f = login(self.fx.port)
        f.voidcmd("TYPE I")
        self.assertEqual(f.sendcmd("SIZE sparse.bin"), "213 %d" % big)
        self.assertEqual(_retr(f, "sparse.bin", rest=big - 10), b"\0\0\0\0END!!!")
        # An upload resumed beyond 4 GiB lands at that offset.
        f.sendcmd("REST %d" % (big - 3))
        self.assertEqual(f.storbinary("STOR sparse.bin", _Bytes(b"xyz")), "226 File received ok")
        with open(os.path.join(self.root, "sparse.bin"), "rb") as fh:
            fh.seek(big - 6)
            self.assertEqual(fh.read(), b"ENDxyz")
        f.quit()

    def test_confinement(self):
        outside = tempfile.mkdtemp(prefix="outside-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", outside]))
        with open(os.path.join(outside, "secret.txt"), "wb") as fh:
            fh.write(b"secret")
        os.symlink(outside, os.path.join(self.root, "link"))
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(self.root, "secret-link"))
        os.symlink(os.path.join(outside, "planted.txt"), os.path.join(self.root, "dangling"))
        rel = os.path.relpath(outside, self.root)
        f = login(self.fx.port)
        f.set_pasv(True)
        gets = ["../" + os.path.basename(outside) + "/secret.txt", rel + "/secret.txt",
                "link/secret.txt", "secret-link", "..\\" + os.path.basename(outside) + "\\secret.txt"]
        for name in gets:
            with self.subTest(get=name):
                with self.assertRaises(ftplib.error_perm) as cm:
                    _retr(f, name)
                self.assertIn(str(cm.exception)[:3], ("500", "550"))
                # The refused command leaves the session usable.
                self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        for cmd in ("STOR", "APPE"):
            for name in ("link/new.txt", rel + "/new.txt", "link/secret.txt", "dangling"):
                with self.subTest(cmd=cmd, name=name):
                    # Refused at once, or (the dangling link) failed at the first data.
                    with self.assertRaises((ftplib.error_perm, ftplib.error_temp)):
                        f.storbinary("%s %s" % (cmd, name), _Bytes(b"evil"))
                    self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertEqual(sorted(os.listdir(outside)), ["secret.txt"])
        with open(os.path.join(outside, "secret.txt"), "rb") as fh:
            self.assertEqual(fh.read(), b"secret")
        f.quit()

    def test_special_files_do_not_stall(self):
        # A FIFO in the home with nothing at its other end: opening it would wait for one, and
        # with it the loop that serves every session. Each transfer of it fails at once.
        os.mkfifo(os.path.join(self.root, "pipe"))
        f = login(self.fx.port)
        other = login(self.fx.port)
        for s in (f, other):
            s.sock.settimeout(15)
        for cmd in ("RETR", "STOR", "APPE"):
            with self.subTest(cmd=cmd):
                with self.assertRaises((ftplib.error_perm, ftplib.error_temp)):
                    if cmd == "RETR":
                        f.retrbinary("RETR pipe", lambda block: None)
                    else:
                        f.storbinary("%s pipe" % cmd, _Bytes(b"data"))
                self.assertEqual(other.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        f.quit()
        other.quit()

    def test_passive_refusal_drains_connection(self):
        # A refused STOR in passive mode: the opened data connection is taken and dropped,
        # and its close brings no second reply.
        f = login(self.fx.port)
        host, port = pasv_addr(f.sendcmd("PASV"))
        data = socket.create_connection((host, port), timeout=TIMEOUT)
        send_raw(f, "STOR ../escape.bin")
        self.assertEqual(f.getmultiline(), "501 Permission Denied")
        data.sendall(b"x" * 100000)
        data.close()
        time.sleep(0.2)
        self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.root), "escape.bin")))
        f.quit()

    def test_passive_only_from_the_client(self):
        with open(os.path.join(self.root, "d.bin"), "wb") as fh:
            fh.write(payload(200000, seed=5))
        f = login(self.fx.port)
        f.voidcmd("TYPE I")
        # A download: a stranger's connection is turned away, the client's own still works.
        host, port = pasv_addr(f.sendcmd("PASV"))
        stranger = socket.socket()
        stranger.settimeout(TIMEOUT)
        stranger.bind(("127.0.0.2", 0))
        stranger.connect((host, port))
        send_raw(f, "RETR d.bin")
        self.assertEqual(f.getmultiline(), "150 Opening data connection for d.bin.")
        try:
            self.assertEqual(stranger.recv(1000), b"")
        except ConnectionResetError:
            pass
        stranger.close()
        own = socket.create_connection((host, port), timeout=TIMEOUT)
        got = _read_all(own)
        self.assertEqual(f.voidresp(), "226 File sent ok")
        self.assertEqual(got, self.server_file("d.bin"))
        # An upload: a stranger cannot inject data.
        host, port = pasv_addr(f.sendcmd("PASV"))
        send_raw(f, "STOR inj.bin")
        self.assertEqual(f.getmultiline(), "150 Opening data connection for inj.bin.")
        stranger = socket.socket()
        stranger.settimeout(TIMEOUT)
        stranger.bind(("127.0.0.2", 0))
        stranger.connect((host, port))
        try:
            stranger.sendall(b"injected")
            stranger.recv(10)
        except OSError:
            pass
        stranger.close()
        own = socket.create_connection((host, port), timeout=TIMEOUT)
        own.sendall(b"genuine")
        own.close()
        self.assertEqual(f.voidresp(), "226 File received ok")
        self.assertEqual(self.server_file("inj.bin"), b"genuine")
        # PORT names only the client's own address and an unprivileged port.
        for arg in ("127,0,0,2,200,1", "127,0,0,1,0,21", "127,0,0,1,3,255", "127,0,0,1,256,1",
                    "10,0,0,1,200,1", "127,0,0,1,300,1", "127,0,0,1"):
            with self.subTest(port=arg):
                self.assertEqual(_cmd(f, "PORT " + arg), "501 Invalid PORT command.")
        self.assertEqual(_cmd(f, "PORT 127,0,0,1,4,0"), "200 Port command successful.")
        f.quit()

    def test_abort_download_and_upload(self):
        size = 64 * 1024 * 1024
        with open(os.path.join(self.root, "huge.bin"), "wb") as fh:
            fh.truncate(size)
        for mode in ("pasv", "active"):
            with self.subTest(mode=mode):
                f = login(self.fx.port)
                f.set_pasv(mode == "pasv")
                f.voidcmd("TYPE I")
                conn = f.transfercmd("RETR huge.bin")
                conn.recv(65536)  # the transfer runs; the client stops reading
                send_raw(f, "ABOR")
                self.assertEqual(f.getmultiline(), "426 Cannot RETR. ABORT requested by client")
                self.assertEqual(f.getmultiline(), "225 ABOR command successful.")
                conn.close()
                self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")

                conn = f.transfercmd("STOR part.bin")
                conn.sendall(b"p" * 300000)
                time.sleep(0.3)
                send_raw(f, "ABOR")
                self.assertEqual(f.getmultiline(),
                                 "426 Connection closed; ABORT requested by client.")
                self.assertEqual(f.getmultiline(), "225 ABOR command successful.")
                conn.close()
                self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
                got = self.server_file("part.bin")
                self.assertLessEqual(len(got), 300000)
                self.assertEqual(got, b"p" * len(got))
                f.quit()
        # A download still waiting for its passive connection ends the same way.
        f = login(self.fx.port)
        pasv_addr(f.sendcmd("PASV"))
        self.assertEqual(_cmd(f, "RETR huge.bin"), "150 Opening data connection for huge.bin.")
        send_raw(f, "ABOR")
        self.assertEqual(f.getmultiline(), "426 Cannot RETR. ABORT requested by client")
        self.assertEqual(f.getmultiline(), "225 ABOR command successful.")
        self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
        f.quit()

    def test_md5_of_uploads(self):
        self.fx.__exit__(None, None, None)
        log = os.path.join(self.local, "md5.log")
        self.fx = Fixture("--md5-log", log)
        self.fx.__enter__()
        self.root = self.fx.root
        data = payload(1000003, seed=6)
        f = login(self.fx.port)
        f.storbinary("STOR m.bin", _Bytes(data))
        f.sendcmd("REST 3")
        f.storbinary("STOR m.bin", _Bytes(b"zz"))
        f.quit()
        with open(log) as fh:
            lines = fh.read().splitlines()
        path = os.path.join(os.path.realpath(self.root), "m.bin")
        # The new file's sum, then an empty sum once it is changed in place.
        self.assertEqual(lines, [hashlib.md5(data).hexdigest().upper() + " " + path, " " + path])


class Pool(unittest.TestCase):
    def test_pool_cycles_and_frees(self):
        start = free_port_range(2)
        with Fixture("--pasv-ports", str(start), "2") as fx:
            f = login(fx.port)
            got = [pasv_addr(f.sendcmd("PASV"))[1] for _ in range(3)]
            self.assertEqual(got, [start, start + 1, start])
            # A transfer gives its port back when its connection closes.
            with open(os.path.join(fx.root, "p.bin"), "wb") as fh:
                fh.write(b"pool")
            for _ in range(4):
                self.assertEqual(_retr(f, "p.bin"), b"pool")
            g = login(fx.port)
            ports = {pasv_addr(g.sendcmd("PASV"))[1], pasv_addr(f.sendcmd("PASV"))[1]}
            self.assertEqual(ports, {start, start + 1})
            # The pool is used up: the system picks a port.
            h = login(fx.port)
            self.assertNotIn(pasv_addr(h.sendcmd("PASV"))[1], (start, start + 1))
            # A session that goes away frees its port.
            g.close()
            time.sleep(0.3)
            self.assertIn(pasv_addr(h.sendcmd("PASV"))[1], (start, start + 1))
            f.quit()
            h.quit()

    def test_busy_pool_port_is_skipped(self):
        start = free_port_range(2)
        holder = socket.socket()
        holder.bind(("0.0.0.0", start))
        holder.listen(1)
        try:
            with Fixture("--pasv-ports", str(start), "2") as fx:
                f = login(fx.port)
                self.assertEqual(pasv_addr(f.sendcmd("PASV"))[1], start + 1)
                # Both taken (one by a stranger): the system picks, the transfer still runs.
                g = login(fx.port)
                with open(os.path.join(fx.root, "b.bin"), "wb") as fh:
                    fh.write(b"busy")
                self.assertEqual(_retr(g, "b.bin"), b"busy")
                g.quit()
                f.quit()
        finally:
            holder.close()

    def test_announced_address(self):
        # The control connection comes from 127.0.0.2, so the loopback shortcut does not apply.
        for args, want in ((["--pasv-ip", "203.0.113.7"], "203.0.113.7"),
                           (["--pasv-ip", "203.0.113.7", "--pasv-no-lan"], "203.0.113.7"),
                           (["--pasv-ip", "203.0.113.7", "--pasv-same-subnet"], "127.0.0.1"),
                           ([], "127.0.0.1")):
            with self.subTest(args=args), Fixture(*args) as fx:
                f = login(fx.port, source="127.0.0.2")
                self.assertEqual(pasv_addr(f.sendcmd("PASV"))[0], want)
                f.quit()
        with Fixture("--pasv-ip", "ftp.example.com") as fx:
            f = login(fx.port, source="127.0.0.2")
            self.assertEqual(_cmd(f, "PASV"), "500 PASV exception: 'Invalid PASV IP Address'.")
            f.quit()
        with Fixture("--pasv-ip", "203.0.113.7") as fx:
            f = login(fx.port)
            self.assertTrue(f.sendcmd("PASV").startswith("227 Entering Passive Mode (127,0,0,1,"))
            f.quit()


class SlowUser(unittest.TestCase):
    def test_paced_download_does_not_stall_others(self):
        rate = 100000
        with Fixture("--slow-user", "slow:slowpw:%d" % rate) as fx:
            slow_data = payload(rate * 8, seed=7)
            fast_data = payload(4 * 1024 * 1024, seed=8)
            with open(os.path.join(fx.root, "slow.bin"), "wb") as fh:
                fh.write(slow_data)
            with open(os.path.join(fx.root, "fast.bin"), "wb") as fh:
                fh.write(fast_data)
            result = {}

            def slow_get():
                s = ftplib.FTP(timeout=TIMEOUT)
                s.connect("127.0.0.1", fx.port)
                s.login("slow", "slowpw")
                result["data"] = _retr(s, "slow.bin")
                result["done"] = time.monotonic()
                s.quit()

            t = threading.Thread(target=slow_get)
            t.start()
            time.sleep(0.5)
            f = login(fx.port)
            for _ in range(3):
                self.assertEqual(_retr(f, "fast.bin"), fast_data)
                self.assertEqual(f.sendcmd("NOOP"), "200 Ok. Parameter was ''.")
            fast_done = time.monotonic()
            f.quit()
            # The paced transfer (about 8 seconds) is still running: the others were served
            # meanwhile.
            self.assertTrue(t.is_alive())
            t.join(TIMEOUT)
            self.assertEqual(result["data"], slow_data)
            self.assertGreater(result["done"], fast_done)


class _Bytes:
    """A file-like source for storbinary."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def read(self, n):
        chunk = self.data[self.pos:self.pos + n]
        self.pos += len(chunk)
        return chunk


def _open(f, line):
    """Passive data connection and a transfer command; returns the connection and the reply."""
    host, port = pasv_addr(f.sendcmd("PASV"))
    conn = socket.create_connection((host, port), timeout=TIMEOUT)
    return conn, _cmd(f, line)


def _cmd(f, line):
    send_raw(f, line)
    return f.getmultiline()


def _read_all(sock):
    out = bytearray()
    while True:
        chunk = sock.recv(1 << 16)
        if not chunk:
            break
        out += chunk
    sock.close()
    return bytes(out)


def _retr(f, name, rest=None):
    out = bytearray()
    f.retrbinary("RETR " + name, out.extend, rest=rest)
    return bytes(out)


if __name__ == "__main__":
    unittest.main()
