"""The program's timed saves in ostrel-fixture: while it runs, its status tick writes statistics
that were never saved, and a member added through the web administration reaches the member file
by the next timed save, without the fixture being stopped."""
import os
import signal
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ostrelfixture import OstrelFixture, WebSession  # noqa: E402

WEB_PASSWORD = "timed-Saves-7"
# The status tick runs every 2 s; a loaded machine may need much longer.
WAIT = 60
# Member changes reach the file at the latest 10 minutes after the tick that saw them.
MEMBER_SAVE_SECONDS = 10 * 60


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
        # The fixture's clock goes a member save interval ahead on SIGUSR1.
        f = OstrelFixture(settings={"webinterfaceenabled": 1, "webinterfaceport": 0,
                                    "webinterfaceusers": "admin=%s;" % WEB_PASSWORD},
                          args=["--clock-step", str(MEMBER_SAVE_SECONDS + 60)])
        home = f.folder("carol")
        with open(os.path.join(home, "hello.txt"), "wb") as out:
            out.write(b"hello carol")
        # No member file was ever loaded or saved: the first tick saves the (empty) list, and a
        # change seen before that is saved with it, one seen after it at the next timed save.
        # Which comes first is the machine's to choose; either way the change reaches the file.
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
            # The first tick's save is done (the file is there), so the change waits at most
            # for the save the clock step brings.
            self.assertTrue(wait_for(lambda: os.path.exists(members)), f.log_lines())
            if "user=carol" not in read_text(members):
                os.kill(f.proc.pid, signal.SIGUSR1)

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
