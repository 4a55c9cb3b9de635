"""One-time-password logins through Python's ftplib against ftp-fixture: the challenge in the 331
reply, responses as six words and in hexadecimal, the sequence counting down from one login to the
next, and used or mistyped responses refused. Also checks that the fixture's --help names every
option it takes."""
import ftplib
import hashlib
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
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
        # typed in the ways a person might: any case, extra blanks, the extended "word:" prefix.
        cases = [
            ("md4", "otp-md4", "CARD SAD MINI RYE COL KIN", "ROME MUG FRED SCAN LIVE LACE",
             "D185 4218 EBBB 0B51"),
            ("md5", "otp-md5", "word:ease oil  FUM Cure awry avis", "INCH SEA ANNE LONG AHEM TOUR",
             "hex:9e87 6134 d904 99dd"),
            ("sha1", "otp-sha1", "  cart\tOTTO hive ode vat nut ", "MILT VARY MAST OK SEES WENT",
             "BB9E6AE1979D8FF4"),
        ]
        for method, name, words_1, words_0, hex_0 in cases:
            with self.subTest(method=method), \
                    Fixture("--otp", method, "1", "TeSt", SECRET) as fx:
                ftp = connect(fx)
                self.assertEqual(challenge(ftp), (name, 1, "test"))
                # The password of count 0 is not the one asked for, and a failure uses nothing up.
                with self.assertRaises(ftplib.error_perm) as e:
                    ftp.sendcmd("PASS " + words_0)
                self.assertEqual(str(e.exception), "530 Login incorrect.")
                self.assertEqual(challenge(ftp), (name, 1, "test"))
                self.assertEqual(ftp.sendcmd("PASS " + words_1), "230 User test logged in.")
                self.assertEqual(ftp.pwd().rstrip("/"), os.path.realpath(fx.root))
                ftp.quit()

                # The next login, in a new session, is asked for count 0 and takes hexadecimal.
                ftp = connect(fx)
                self.assertEqual(challenge(ftp), (name, 0, "test"))
                with self.assertRaises(ftplib.error_perm):
                    ftp.sendcmd("PASS " + words_1)  # used up
                self.assertEqual(challenge(ftp), (name, 0, "test"))
                self.assertEqual(ftp.sendcmd("PASS " + hex_0), "230 User test logged in.")
                ftp.quit()

                # Every password of the seed is used up: a fresh seed, counting from 999.
                ftp = connect(fx)
                got_name, sequence, seed = challenge(ftp)
                self.assertEqual((got_name, sequence), (name, 999))
                self.assertNotEqual(seed, "test")
                with self.assertRaises(ftplib.error_perm):
                    ftp.sendcmd("PASS " + words_0)
                ftp.close()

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


if __name__ == "__main__":
    unittest.main()
