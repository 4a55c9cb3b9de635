"""VYR's windows on a private X display (Xvfb) under a real window manager (openbox): the test
program VYR_STACKING_TEST drives the main window there, with questions asked while the upload
progress window is up. Only a missing Xvfb skips it; the rest is installed with Xvfb by
scripts/install-deps.sh."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2etools import require_program, wait_for  # noqa: E402

EXE = os.environ["VYR_STACKING_TEST"]


class XDisplay:
    """A private Xvfb (the server picks a free display number) managed by openbox."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="vyr-x-")
        self.procs = []
        read, write = os.pipe()
        try:
            self.procs.append(subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            os.close(write)
            write = None
            number = b""
            while not number.endswith(b"\n"):
                chunk = os.read(read, 16)
                if not chunk:
                    raise AssertionError("Xvfb did not start")
                number += chunk
        finally:
            os.close(read)
            if write is not None:
                os.close(write)
        self.display = ":" + number.decode().strip()
        # The window manager's own settings, so that a person's configuration plays no part.
        self.env = dict(os.environ, DISPLAY=self.display,
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "config"))
        try:
            self.procs.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
            if not wait_for(lambda: "window id" in subprocess.run(
                    ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                    capture_output=True, text=True, timeout=30).stdout, 20):
                raise AssertionError("openbox did not start")
        except BaseException:
            self.close()
            raise

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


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
