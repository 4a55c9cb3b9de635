"""MODE Z on a small work volume (its space is promised to running compressions, its errors name
no physical path) and client names that are not valid UTF-8."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
import zlib

from hostile_client import Fixture, Raw, read_all

WORK_MB = 8


def namespaces_work():
    try:
        return subprocess.run(["unshare", "-rm", "true"], capture_output=True,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class SmallWorkVolume:
    """ftp-fixture in a mount namespace of its own whose work folder is a small tmpfs."""

    def __init__(self, root, *args):
        self.tmp = tempfile.mkdtemp(prefix="ftp-zvol-")
        self.run = os.path.join(self.tmp, "run")
        os.mkdir(self.run)
        wrapper = os.path.join(self.tmp, "fixture.sh")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec unshare -rm sh -c \'mount -t tmpfs -o size=%dm tmpfs "%s" '
                    '&& exec "$0" "$@"\' "%s" "$@"\n'
                    % (WORK_MB, self.run, os.environ["FTP_FIXTURE"]))
        os.chmod(wrapper, stat.S_IRWXU)
        self.fixture = Fixture("--modez", "--hide-path", "--zlib-min-space", "1000000", *args,
                               root=root)
        self.fixture.exe = wrapper

    def __enter__(self):
        self.old = os.environ.get("XDG_RUNTIME_DIR")
        os.environ["XDG_RUNTIME_DIR"] = self.run
        return self.fixture.__enter__()

    def __exit__(self, *exc):
        try:
            return self.fixture.__exit__(*exc)
        finally:
            if self.old is None:
                os.environ.pop("XDG_RUNTIME_DIR", None)
            else:
                os.environ["XDG_RUNTIME_DIR"] = self.old
            shutil.rmtree(self.tmp, ignore_errors=True)


@unittest.skipUnless(namespaces_work(), "no mount namespaces here")
class ModeZVolumeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ftp-zhome-")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def test_concurrent_compressions_count_promised_space(self):
        for i in range(3):
            with open(os.path.join(self.root, "f%d.bin" % i), "wb") as f:
                f.write(os.urandom(3 << 20))  # incompressible: each needs its full size
        with SmallWorkVolume(self.root) as fx:
            sessions, replies = [], []
            for i in range(3):
                c = Raw(fx.port)
                c.expect(c.cmd("MODE Z"), "200")
                d = c.data(c.pasv())
                c.send("RETR f%d.bin" % i)  # nobody reads yet: the work files stay
                sessions.append((c, d))
            for c, d in sessions:
                replies.append(c.read())
            ok = [r for r in replies if r.startswith("150")]
            refused = [r for r in replies if r.startswith("501")]
            # Two fit into the volume; the third is refused at once instead of all three
            # failing half-way with the volume full.
            self.assertEqual(len(ok), 2, replies)
            self.assertEqual(refused,
                             ["501 Cannot RETR. Failed to compress file, insufficient space"])
            for (c, d), r in zip(sessions, replies):
                if r.startswith("150"):
                    self.assertEqual(len(zlib.decompress(read_all(d))), 3 << 20)
                    self.assertTrue(c.read().startswith("226 File sent ok compressed size"))
                else:
                    d.close()
                c.close()

    def test_errors_name_no_physical_path(self):
        with SmallWorkVolume(self.root) as fx:
            c = Raw(fx.port)
            c.expect(c.cmd("MODE Z"), "200")
            c.expect(c.cmd("MKD secret"), "257")
            d = c.data(c.pasv())
            c.expect(c.cmd("STOR secret/upload.bin"), "150")
            # More than the work volume holds: the work file cannot be written.
            try:
                d.sendall(zlib.compress(os.urandom((WORK_MB + 2) << 20), 1))
            except OSError:
                pass
            d.close()
            reply = c.read()
            self.assertTrue(reply.startswith("426 "), reply)
            for physical in (self.root, fx.root, "ftpsrvwork", "secret", "_tmp_", "/"):
                self.assertNotIn(physical, reply)
            c.close()


class InvalidUtf8NamesTest(unittest.TestCase):
    def test_two_invalid_names_stay_two(self):
        root = tempfile.mkdtemp(prefix="ftp-cp-")
        try:
            with Fixture(root=root) as fx:
                c = Raw(fx.port)
                # Windows-1252 names: not UTF-8, and different from each other.
                for name, body in ((b"caf\xe9.txt", b"one"), (b"caf\xe8.txt", b"two")):
                    d = c.data(c.pasv())
                    c.sock.sendall(b"STOR " + name + b"\r\n")
                    c.expect(c.read(), "150")
                    d.sendall(body)
                    d.close()
                    c.expect(c.read(), "226")
                c.close()
            names = sorted(os.listdir(root))
            self.assertEqual(names, ["caf\u00e8.txt", "caf\u00e9.txt"])
            with open(os.path.join(root, "caf\u00e9.txt"), "rb") as f:
                self.assertEqual(f.read(), b"one")
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
