"""lftp, with its own defaults (so it lists through MLSD), mirrors a folder of files and a folder
of sub-folders from both servers: every file arrives with its content."""
import os
import shutil
import subprocess
import unittest

from servers import SERVERS, temp_folder, write_file
from e2etools import requires


def tree(top):
    """Relative path and content of every file below top."""
    out = {}
    for base, _, files in os.walk(top):
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, top)] = fh.read()
    return out


@requires(lambda: shutil.which("lftp"), "lftp is not installed")
class Mirror(unittest.TestCase):
    def test_mirror_of_files_and_of_sub_folders(self):
        for name, start in SERVERS:
            with self.subTest(name), start() as s:
                for i in range(5):
                    write_file(s.path("flat", "f%d.bin" % i), os.urandom(1000 * (i + 1)))
                write_file(s.path("deep", "top.txt"), b"top")
                write_file(s.path("deep", "one", "a.txt"), b"a")
                write_file(s.path("deep", "one", "two", "b.txt"), os.urandom(70000))
                write_file(s.path("deep", "other", "c.txt"), b"")
                lhome = temp_folder(self, "lftp-home-")
                for folder in ("flat", "deep"):
                    target = os.path.join(lhome, folder)
                    r = subprocess.run(
                        ["lftp", "-c", "set cmd:fail-exit yes; set net:max-retries 1; "
                         "open -u %s,%s ftp://127.0.0.1:%d; mirror %s %s"
                         % (s.user, s.password, s.port, folder, target)],
                        capture_output=True, text=True, timeout=120,
                        env=dict(os.environ, HOME=lhome))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(tree(target), tree(s.path(folder)), folder)
                    self.assertTrue(tree(target))


if __name__ == "__main__":
    unittest.main()
