"""STOR over a file that exists holds exactly the uploaded bytes afterwards, whatever the old file
held (longer, shorter, empty), with the engine alone and through Ostrel's transfer streams."""
import ftplib
import io
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from e2etools import requires  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

# (case, bytes on disk before, bytes uploaded)
CASES = [
    ("longer file", b"old content that is much longer than the new one\n" * 200, b"new\n"),
    ("shorter file", b"old\n", b"fresh bytes, longer than before\n" * 50),
    ("empty file", b"", b"into an empty file\n"),
    ("empty upload", b"something that must go\n", b""),
    ("no file", None, b"a new file\n"),
]


class ReplaceChecks:
    """Shared cases; a subclass's setUp starts self.fx serving self.home and logs self.ftp in."""

    def tearDown(self):
        try:
            self.ftp.quit()
        finally:
            self.fx.__exit__(None, None, None)
            shutil.rmtree(self.home, ignore_errors=True)

    def test_upload_replaces_the_whole_file(self):
        for case, before, data in CASES:
            with self.subTest(case):
                name = "f-%s.bin" % case.replace(" ", "-")
                path = os.path.join(self.home, name)
                if before is not None:
                    with open(path, "wb") as f:
                        f.write(before)
                self.ftp.storbinary("STOR " + name, io.BytesIO(data))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), data)


class EngineAlone(ReplaceChecks, unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="replace-")
        self.fx = Fixture("--user", "u", "--pass", "p", root=self.home)
        self.fx.__enter__()
        self.ftp = ftplib.FTP()
        self.ftp.connect("127.0.0.1", self.fx.port, timeout=30)
        self.ftp.login("u", "p")


@requires(lambda: os.environ.get("OSTREL_FIXTURE"), "ostrel-fixture not built")
class ThroughPolicy(ReplaceChecks, unittest.TestCase):
    def setUp(self):
        from ostrelfixture import OstrelFixture, member
        self.home = tempfile.mkdtemp(prefix="replace-")
        self.fx = OstrelFixture(settings={"autoban": 0}, members=[member("bob", "pw", self.home)])
        self.fx.start()
        self.ftp = self.fx.login("bob", "pw")


if __name__ == "__main__":
    unittest.main(verbosity=2)
