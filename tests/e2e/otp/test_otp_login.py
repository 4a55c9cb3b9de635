"""One-time-password logins through Python's ftplib and lftp against ftp-fixture: the challenge in
the 331 reply, responses as six words and in hexadecimal, the sequence counting down from one login
to the next and starting afresh before it would reach 0, a response good once however many sessions
were shown its challenge, and used or mistyped responses refused. Also checks that the fixture's
--help names every option it takes."""
import ftplib
import hashlib
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from e2etools import requires  # noqa: E402
from ftpfixture import Fixture  # noqa: E402

SECRET = "This is a test."
CHALLENGE = re.compile(r"^331 Response to (otp-[a-z0-9]+) (\d+) ([a-z0-9]+) required for test\.$")


def md5_otp(seed, secret, count):
    """The MD5 one-time password in hexadecimal: the folded hash of seed and secret, hashed and
    folded again count times."""
    def fold(data):
        d = hashlib.md5(data).digest()
        return bytes(a ^ b for a, b in zip(d[:8], d[8:]))
    key = fold((seed.lower() + secret).encode())
    for _ in range(count):
        key = fold(key)
    return key.hex()


# RFC 2289's vectors for SECRET with seed "TeSt": method, challenge name, count 1 as words and in
# hexadecimal, count 0 as words and in hexadecimal.
VECTORS = [
    ("md4", "otp-md4", "CARD SAD MINI RYE COL KIN", "6347 3EF0 1CD0 B444",
     "ROME MUG FRED SCAN LIVE LACE", "D185 4218 EBBB 0B51"),
    ("md5", "otp-md5", "word:ease oil  FUM Cure awry avis", "hex:7965 e054 36f5 029f",
     "INCH SEA ANNE LONG AHEM TOUR", "hex:9e87 6134 d904 99dd"),
    ("sha1", "otp-sha1", "  cart\tOTTO hive ode vat nut ", "63D936639734385B",
     "MILT VARY MAST OK SEES WENT", "BB9E6AE1979D8FF4"),
]


def run_lftp(fx, command):
    """lftp logs in as the account with the pass phrase and runs a command; it is told never to
    send the pass phrase itself."""
    script = ("set net:max-retries 1; set net:timeout 15; set ftp:skey-force true; "
              "%s; quit" % command)
    return subprocess.run(["lftp", "-d", "-u", "test," + SECRET, "-e", script,
                           "ftp://127.0.0.1:%d" % fx.port],
                          capture_output=True, text=True, timeout=60)


def connect(fx):
    ftp = ftplib.FTP(timeout=20)
    ftp.connect("127.0.0.1", fx.port)
    return ftp


def challenge(ftp):
    reply = ftp.sendcmd("USER test")
    m = CHALLENGE.match(reply)
    if not m:
        raise AssertionError("not a challenge: %r" % reply)
    return m.group(1), int(m.group(2)), m.group(3)


class OtpLoginTest(unittest.TestCase):
    def test_words_then_hex_as_the_sequence_counts_down(self):
        # RFC 2289's vectors for "This is a test." with seed "TeSt": counts 1 and 0. The words are
        # typed in the ways a person might: any case, extra blanks, the extended "word:" prefix;
        # the hexadecimal with and without blanks and the "hex:" prefix.
        for method, name, words_1, hex_1, words_0, hex_0 in VECTORS:
            for response in (words_1, hex_1):
                with self.subTest(method=method, response=response), \
                        Fixture("--otp", method, "1", "TeSt", SECRET) as fx:
                    ftp = connect(fx)
                    self.assertEqual(challenge(ftp), (name, 1, "test"))
                    # The password of count 0 is not the one asked for, and a failure uses
                    # nothing up.
                    with self.assertRaises(ftplib.error_perm) as e:
                        ftp.sendcmd("PASS " + words_0)
                    self.assertEqual(str(e.exception), "530 Login incorrect.")
                    self.assertEqual(challenge(ftp), (name, 1, "test"))
                    self.assertEqual(ftp.sendcmd("PASS " + response), "230 User test logged in.")
                    self.assertEqual(ftp.pwd().rstrip("/"), os.path.realpath(fx.root))
                    ftp.quit()

                    # That was the seed's last password that clients take: count 0 is never
                    # asked for. The next login starts afresh with a new seed, counting from 999,
                    # and nothing of the old seed is good any more.
                    ftp = connect(fx)
                    got_name, sequence, seed = challenge(ftp)
                    self.assertEqual((got_name, sequence), (name, 999))
                    self.assertNotEqual(seed, "test")
                    for used in (words_1, hex_1, words_0, hex_0):
                        with self.assertRaises(ftplib.error_perm):
                            ftp.sendcmd("PASS " + used)
                        self.assertEqual(challenge(ftp), (name, 999, seed))
                    ftp.close()

    def test_two_sessions_shown_one_challenge_log_in_once(self):
        # Both sessions are asked for the same password; it is good once, for whichever session
        # sends it first, and the other is refused with the very same response.
        for method, name, words_1, hex_1, _, _ in VECTORS:
            for first, second in ((words_1, words_1), (hex_1, words_1), (words_1, hex_1)):
                with self.subTest(method=method, first=first, second=second), \
                        Fixture("--otp", method, "1", "TeSt", SECRET) as fx:
                    a, b = connect(fx), connect(fx)
                    self.assertEqual(challenge(a), (name, 1, "test"))
                    self.assertEqual(challenge(b), (name, 1, "test"))
                    self.assertEqual(b.sendcmd("PASS " + first), "230 User test logged in.")
                    with self.assertRaises(ftplib.error_perm) as e:
                        a.sendcmd("PASS " + second)
                    self.assertEqual(str(e.exception), "530 Login incorrect.")
                    # The session that was refused is asked for the sequence's next password.
                    self.assertEqual(challenge(a)[1], 999)
                    a.close()
                    b.quit()

    @requires(lambda: shutil.which("lftp"), "lftp is not installed")
    def test_a_response_seen_on_the_wire_is_good_for_no_second_session(self):
        # lftp logs in while another session holds the same challenge; what lftp sent (as its
        # debug output shows it, as anyone on the path sees it) does not log that session in.
        with Fixture("--otp", "md5", "5", "TeSt", SECRET) as fx:
            open(os.path.join(fx.root, "f.txt"), "w").close()
            other = connect(fx)
            self.assertEqual(challenge(other), ("otp-md5", 5, "test"))
            out = run_lftp(fx, "cls")
            self.assertIn("f.txt", out.stdout, out.stderr)
            sent = re.findall(r"---> PASS (.+)", out.stderr)
            self.assertEqual(len(sent), 1, out.stderr)
            self.assertRegex(sent[0].strip(), r"^[A-Z]{1,4}( [A-Z]{1,4}){5}$")
            with self.assertRaises(ftplib.error_perm) as e:
                other.sendcmd("PASS " + sent[0].strip())
            self.assertEqual(str(e.exception), "530 Login incorrect.")
            other.close()

    def test_no_challenge_at_count_zero(self):
        # A sequence given at 0 starts afresh at once; one at 1 after its login.
        with Fixture("--otp", "md5", "0", "TeSt", SECRET) as fx:
            ftp = connect(fx)
            name, sequence, seed = challenge(ftp)
            self.assertEqual((name, sequence), ("otp-md5", 999))
            self.assertNotEqual(seed, "test")
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("PASS INCH SEA ANNE LONG AHEM TOUR")  # count 0 of "TeSt"
            self.assertEqual(challenge(ftp), ("otp-md5", 999, seed))
            self.assertEqual(ftp.sendcmd("PASS " + md5_otp(seed, SECRET, 999)),
                             "230 User test logged in.")
            ftp.quit()

    @requires(lambda: shutil.which("lftp"), "lftp is not installed")
    def test_lftp_logs_in_through_a_full_cycle(self):
        # lftp refuses challenges below 1 and would then send the pass phrase itself; here it is
        # told never to, so a challenge at 0 would fail its login. Counts 3, 2 and 1, then the
        # fresh seed at 999 and 998: every login goes through, and never with the pass phrase.
        with Fixture("--otp", "md5", "3", "TeSt", SECRET) as fx:
            open(os.path.join(fx.root, "f.txt"), "w").close()
            seeds = []
            for expected in (3, 2, 1, 999, 998):
                probe = connect(fx)
                name, sequence, seed = challenge(probe)
                probe.close()  # asking uses nothing up
                self.assertEqual((name, sequence), ("otp-md5", expected))
                seeds.append(seed)
                out = run_lftp(fx, "cls")
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertIn("f.txt", out.stdout, out.stderr)
                self.assertNotIn(SECRET, out.stderr)
                self.assertIn("230 User test logged in.", out.stderr)
            self.assertEqual(seeds[:3], ["test"] * 3)
            self.assertNotEqual(seeds[3], "test")
            self.assertEqual(seeds[4], seeds[3])

    def test_a_fresh_seed_logs_in_with_the_client_computed_password(self):
        self.assertEqual(md5_otp("TeSt", SECRET, 0), "9e876134d90499dd")
        with Fixture("--otp", "md5", "-1", "", SECRET) as fx:
            ftp = connect(fx)
            name, sequence, seed = challenge(ftp)
            self.assertEqual((name, sequence), ("otp-md5", 999))
            self.assertRegex(seed, r"^[a-z0-9]{1,16}$")
            response = md5_otp(seed, SECRET, 999)
            self.assertEqual(ftp.sendcmd("PASS " + response.upper()), "230 User test logged in.")
            ftp.quit()
            # The seed the fixture keeps is the one it was given at that login.
            ftp = connect(fx)
            self.assertEqual(challenge(ftp), ("otp-md5", 998, seed))
            self.assertEqual(ftp.sendcmd("PASS hex:" + md5_otp(seed, SECRET, 998)),
                             "230 User test logged in.")
            ftp.quit()

    def test_other_names_and_plain_passwords(self):
        with Fixture("--otp", "md5", "5", "TeSt", SECRET) as fx:
            ftp = connect(fx)
            challenge(ftp)
            # The secret itself is not a response.
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("PASS " + SECRET)
            # Another name leaves one-time passwords and is asked for a plain password.
            self.assertEqual(ftp.sendcmd("USER guest"), "331 Password required for guest.")
            with self.assertRaises(ftplib.error_perm):
                ftp.sendcmd("PASS test")
            self.assertEqual(challenge(ftp), ("otp-md5", 5, "test"))
            ftp.close()


class FixtureHelpTest(unittest.TestCase):
    def test_help_names_every_option(self):
        out = subprocess.run([os.environ["FTP_FIXTURE"], "--help"], capture_output=True,
                             text=True, timeout=20)
        self.assertEqual(out.returncode, 0, out.stderr)
        listed = set(re.findall(r"(?<![\w-])(--?[a-z][a-z0-9-]*)", out.stdout))
        source = os.path.join(HERE, "..", "..", "fixture", "ftp_fixture.cpp")
        with open(source, encoding="utf-8") as f:
            taken = set(re.findall(r'QLatin1String\("(--?[a-z][a-z0-9-]*)"\)', f.read()))
        self.assertIn("--otp", taken)
        self.assertEqual(taken - listed, set(), "options missing from --help")
        self.assertEqual(listed - taken, set(), "--help names options that are not taken")
        # An option that changes nothing says so rather than promising what it no longer does.
        entry = re.search(r"^  --thread-all-dirs .*?(?=^  -)", out.stdout, re.M | re.S).group(0)
        self.assertIn("the same with and without it", " ".join(entry.split()))


if __name__ == "__main__":
    unittest.main()
