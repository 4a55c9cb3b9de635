"""The program's timed saves in ostrel-fixture: while it runs, its status tick writes statistics
that were never saved, and a member added through the web administration reaches the member file
when no earlier save holds it back, without the fixture being stopped."""
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ostrelfixture import OstrelFixture, WebSession  # noqa: E402

WEB_PASSWORD = "timed-Saves-7"
# The status tick runs every 2 s; a loaded machine may need much longer.
WAIT = 60


def wait_for(what, timeout=WAIT):
    """A value what() gives, waited for as long as the status tick may need."""
    return e2etools.wait_for(what, timeout, step=0.2)


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


class TimedSavesTest(unittest.TestCase):
    def test_statistics_never_saved_are_saved_at_the_first_ticks(self):
        with OstrelFixture() as f:
            path = os.path.join(f.data, "Ostrel.STAT")
            self.assertFalse(os.path.exists(path))
            text = wait_for(lambda: read_text(path))
            self.assertTrue(text, "no statistics file while the fixture runs")
            self.assertIsNone(f.proc.poll())
            saved = dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
            # The server went online before the tick, and the file holds when.
            self.assertNotIn(saved.get("started", ""), ("", "0"))

    def test_member_added_through_the_web_reaches_the_member_file(self):
        f = OstrelFixture(settings={"webinterfaceenabled": 1, "webinterfaceport": 0,
                                    "webinterfaceusers": "admin=%s;" % WEB_PASSWORD})
        home = f.folder("carol")
        with open(os.path.join(home, "hello.txt"), "wb") as out:
            out.write(b"hello carol")
        # No member file was ever loaded or saved, so the first change is saved at once.
        members = os.path.join(f.data, "FtpMembers.LST")
        os.remove(members)
        with f:
            port = f.web_port(timeout=WAIT)
            self.assertIsNotNone(port, f.log_lines())
            web = WebSession(port)
            self.assertIn("ftpserverloginform", web.request("GET"))
            page = web.request("POST", {
                "token": web.token, "username": "admin", "password": WEB_PASSWORD,
                "addnewmember": "carol", "pass": "carol-Pw-1", "home": home,
                "allowdownload": "1", "allowchangedir": "1"})
            self.assertIn("New ftp member added (carol)", page)

            wait_for(lambda: "user=carol" in read_text(members))
            text = read_text(members)
            self.assertIn("user=carol", text, "the member file was not written while running")
            self.assertIsNone(f.proc.poll())
            self.assertNotIn("carol-Pw-1", text, "the password is stored hashed")
            self.assertEqual(stat.S_IMODE(os.stat(members).st_mode), 0o600)
            ftp = f.login("carol", "carol-Pw-1")
            self.assertIn("hello.txt", ftp.nlst())
            ftp.quit()


if __name__ == "__main__":
    unittest.main()
