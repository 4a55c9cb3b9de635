"""Ostrel out of descriptors: one member's many connections use up what the process may open,
and another member's commands on files and folders that exist are refused for now (4xx, with
the reason), never answered as if they did not exist; once the connections go, the same session
and new ones are served again.

The fixture runs with a low descriptor limit (set on the running process) and is the copy built
without the sanitizer's check of dynamic types, which cannot run without a free descriptor."""
import ftplib
import os
import resource
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import e2etools  # noqa: E402
from ostrelfixture import OstrelFixture, member  # noqa: E402

# Commands on things that exist, each with what it needs before it is sent: nothing, or a passive
# data connection offered while descriptors were still free (the transfer is never started). Sent
# by a session that has worked before; "fresh" ones by a session whose first command it is, and
# "login" is a login (USER was sent before).
COMMANDS = [
    ("SIZE f.txt", None), ("MDTM f.txt", None), ("CWD sub", None), ("CWD /sub", None),
    ("XMD5 f.txt", None), ("XCRC f.txt", None), ("MD5 f.txt", None), ("RNFR f.txt", None),
    ("DELE f.txt", None), ("RMD sub", None), ("MKD sub", None), ("MLST f.txt", None),
    ("MFMT 20200101000000 f.txt", None), ("APPE f.txt", "PASV+data"),
    ("RETR f.txt", "PASV"), ("LIST", "PASV"), ("NLST sub", "PASV"), ("MLSD sub", "PASV"),
    ("SIZE f.txt", "fresh"), ("CWD sub", "fresh"), ("PASS pw", "login"),
]
MISSING = ("not found", "no such", "does not exist")


def open_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class OutOfDescriptors(unittest.TestCase):
    def setUp(self):
        self.base = e2etools.temp_folder(self, "nofd-")
        self.home = os.path.join(self.base, "home")
        e2etools.write_file(os.path.join(self.home, "f.txt"), b"hello")
        os.makedirs(os.path.join(self.home, "sub"))
        e2etools.write_file(os.path.join(self.home, "sub", "in.txt"), b"in")

    def exhaust(self, f):
        """Lowers the fixture's limit a little above what it holds and connects until it can take
        no more: the connections it cannot accept wait in its queue, so that a descriptor freed
        is taken again at once. The connections, for release(), and whether the fixture ran out."""
        pid = f.proc.pid
        limit = open_count(pid) + 16
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, self.limits[1]))
        conns = [socket.create_connection(("127.0.0.1", f.port), timeout=30)
                 for _ in range(32)]
        return conns, bool(e2etools.wait_for(lambda: open_count(pid) >= limit, 10))

    def release(self, f, conns, held):
        """Closes the connections, gives the fixture its limit back and waits until it holds no
        more than held descriptors."""
        for c in conns:
            c.close()
        resource.prlimit(f.proc.pid, resource.RLIMIT_NOFILE, self.limits)
        self.assertTrue(e2etools.wait_for(lambda: open_count(f.proc.pid) <= held),
                        "the fixture kept the descriptors of closed connections")

    def test_existing_files_are_refused_for_now_and_served_again(self):
        with OstrelFixture(settings={"autoban": 1, "autoban_downloads": 1, "autoban_mkdir": 1},
                           members=[member("bob", "pw", self.home),
                                    member("eve", "pw", self.home)],
                           exe=os.environ.get("OSTREL_FIXTURE_NOFD")) as f:
            self.limits = resource.prlimit(f.proc.pid, resource.RLIMIT_NOFILE)
            ftp = f.login("bob", "pw")
            ftp.voidcmd("TYPE I")
            self.assertEqual(ftp.sendcmd("SIZE f.txt"), "213 5")
            held = open_count(f.proc.pid)
            replies = []
            for command, before in COMMANDS:
                session = ftp
                data = None
                try:
                    if before == "PASV":
                        ftp.sendcmd("PASV")
                    elif before == "PASV+data":
                        # An upload opens its file once its data connection is there.
                        data = socket.create_connection(
                            ("127.0.0.1", e2etools.pasv_port(ftp.sendcmd("PASV"))), timeout=30)
                    elif before == "fresh":
                        session = f.login("eve", "pw")
                    elif before == "login":
                        session = f.connect()
                        session.sendcmd("USER eve")
                except ftplib.Error as e:
                    # (a session refused here was banned by what came before)
                    replies.append((command, before, str(e)))
                    continue
                conns, exhausted = self.exhaust(f)
                try:
                    replies.append((command, before, e2etools.reply(session, command)
                                    if exhausted else "the fixture never ran out of descriptors"))
                finally:
                    if data is not None:
                        data.close()
                    self.release(f, conns, held + (1 if before else 0))
                if session is not ftp:
                    session.close()
            for command, before, reply in replies:
                with self.subTest(command=command, before=before):
                    self.assertTrue(reply.startswith("4"), reply)
                    self.assertIn("Too many open files", reply)
                    self.assertFalse(any(m in reply.lower() for m in MISSING), reply)
            # Nothing was taken for missing, changed or refused for good; the same session and
            # new ones are served again.
            self.assertTrue(os.path.isfile(os.path.join(self.home, "f.txt")))
            self.assertTrue(os.path.isdir(os.path.join(self.home, "sub")))
            self.assertEqual(ftp.sendcmd("SIZE f.txt"), "213 5")
            self.assertTrue(ftp.sendcmd("CWD sub").startswith("250"))
            self.assertIn("in.txt", ftp.nlst())
            ftp.sendcmd("CWD /")
            got = []
            ftp.retrbinary("RETR f.txt", got.append)
            self.assertEqual(b"".join(got), b"hello")
            again = f.login("eve", "pw")
            self.assertEqual(again.sendcmd("SIZE f.txt"), "213 5")
            again.quit()
            ftp.quit()
            self.assertNotIn("AutoBan", f.log_lines())


if __name__ == "__main__":
    unittest.main(verbosity=2)
