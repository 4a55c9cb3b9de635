"""The replies of an autoban trip name the client's path, never the physical folder behind it."""
import ftplib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ostrelfixture import RIGHTS, OstrelFixture, member  # noqa: E402


class AutobanReplies(unittest.TestCase):
    # (what trips, the member's rights, the commands, the reply's start)
    CASES = [("make directory", [r for r in RIGHTS if r != "makedirectory"],
              ["MKD a", "MKD b"], "Not allowed to make directory /b"),
             ("download of a missing file", RIGHTS, ["RETR none1.txt", "RETR none2.txt"],
              "Autoban: File not found /none2.txt")]

    def test_the_tripping_reply_shows_the_clients_path(self):
        for name, rights, commands, shown in self.CASES:
            with self.subTest(name):
                home = e2etools.temp_folder(self, "autobanpaths-")
                with OstrelFixture(settings={"autoban": 1, "autoban_mkdir": 1,
                                             "autoban_downloads": 1, "autoban_minutes": 10},
                                   members=[member("bob", "pw", home, rights=rights)]) as f:
                    ftp = f.login("bob", "pw")
                    try:
                        replies = []
                        for cmd in commands:
                            try:
                                ftp.voidcmd("TYPE I")
                                replies.append(ftp.sendcmd(cmd) if cmd.startswith("MKD")
                                               else ftp.retrbinary(cmd, lambda b: None))
                            except ftplib.error_perm as e:
                                replies.append(str(e))
                        self.assertIn(shown, replies[-1])
                        self.assertNotIn(home, replies[-1])
                    finally:
                        ftp.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
