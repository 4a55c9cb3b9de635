"""VYR's windows on a private X display (Xvfb) under a real window manager (openbox): the test
program VYR_STACKING_TEST drives the main window there, with questions asked while the upload
progress window is up. Only Xvfb may be missing (see require_program); the rest is installed by
scripts/install-deps.sh."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2etools import require_program  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

EXE = os.environ["VYR_STACKING_TEST"]


class OnRealDisplay(unittest.TestCase):
    def test_questions_during_an_upload_open_in_front_of_the_progress_window(self):
        require_program("Xvfb")
        x = XDisplay()
        self.addCleanup(x.close)
        env = dict(x.env, QT_QPA_PLATFORM="xcb")
        # The keyboard library of the X platform hands strndup a name that its buffer does not
        # end with a NUL; the strict check of every string function's whole argument flags that
        # read of a system library at the start, so only that check is left off.
        asan = env.get("ASAN_OPTIONS", "").replace("strict_string_checks=1", "")
        env["ASAN_OPTIONS"] = ":".join(o for o in asan.split(":") if o)
        out = subprocess.run([EXE], env=env, capture_output=True, text=True, timeout=240)
        self.assertEqual(out.returncode, 0, out.stdout[-6000:] + out.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
