"""The tray icon's hover events on a real X display (Xvfb, openbox, trayer as the notification
area): the pointer, moved as a person moves it, onto the icon and away again, gives one enter
and one leave, with mouse moves in between.

Only a missing Xvfb skips the test (the display: xdisplay.py).
"""
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2etools import require_program, wait_for  # noqa: E402
from ftpfixture import ended_badly  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

HOLDER = os.environ["TRAY_HOVER_HOLDER"]
STEP = 0.15  # longer than the icon's 100 ms tick: every step is a movement of its own


class Holder:
    """The program with the icon; its report lines are collected as they come."""

    def __init__(self, x):
        env = dict(x.env, QT_QPA_PLATFORM="xcb")
        # The keyboard library of the X platform hands strndup a name without a NUL at its
        # buffer's end; only the strict check of whole string arguments is left off for it.
        asan = env.get("ASAN_OPTIONS", "").replace("strict_string_checks=1", "")
        env["ASAN_OPTIONS"] = ":".join(o for o in asan.split(":") if o)
        self.proc = subprocess.Popen([HOLDER], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.strip())

    def events(self):
        """The enter and leave lines so far, in order."""
        return [ln for ln in self.lines if ln in ("enter", "leave")]

    def stop(self):
        self.proc.terminate()
        rc = self.proc.wait(timeout=30)
        self.reader.join(10)
        err = self.proc.stderr.read()
        self.proc.stderr.close()
        if ended_badly(rc, err):
            raise AssertionError("the holder ended with %d:\n%s" % (rc, err))


class TrayHover(unittest.TestCase):
    def setUp(self):
        require_program("Xvfb")

    def test_pointer_over_the_icon_and_away_gives_one_enter_and_one_leave(self):
        x = XDisplay(tray=True)
        self.addCleanup(x.close)
        x.run("xdotool", "mousemove", "400", "500")
        holder = Holder(x)
        self.addCleanup(lambda: holder.proc.poll() is None and holder.proc.kill())
        icon = wait_for(lambda: next((ln for ln in holder.lines if ln.startswith("icon ")),
                                     None), 30)
        self.assertTrue(icon, holder.lines)
        left, top, width, height = (int(v) for v in icon.split()[1:])
        cx, cy = left + width // 2, top + height // 2

        def move(px, py):
            x.run("xdotool", "mousemove", str(px), str(py))
            time.sleep(STEP)

        # Up towards the icon from below on the left, both coordinates changing at every step.
        for k in range(12, 0, -1):
            move(cx - 8 * k, cy + 8 * k)
        # Over the icon, still moving, until the icon has noticed (a loaded machine can be slow).
        k = 0
        while not holder.events() and k < 60:
            d = (k % 3) - 1
            move(cx + d, cy + d)
            k += 1
        self.assertEqual(holder.events(), ["enter"], holder.lines)
        moves = [ln for ln in holder.lines if ln.startswith("move ")]
        self.assertTrue(moves)
        for ln in moves:
            mx, my = (int(v) for v in ln.split()[1:])
            self.assertTrue(left <= mx < left + width and top <= my < top + height, ln)
        # Away again, down to the left, until the leave comes.
        k = 1
        while holder.events() == ["enter"] and k < 60:
            move(cx - 8 * k, cy + 8 * k)
            k += 1
        # And on for a while: nothing more comes while the pointer is elsewhere.
        for j in range(k, k + 8):
            move(cx - 8 * j, cy + 8 * j)
        holder.stop()
        self.assertEqual(holder.events(), ["enter", "leave"], holder.lines)
        moved = len([ln for ln in holder.lines if ln.startswith("move ")])
        self.assertEqual(moved, len(moves), "a move reported away from the icon")


if __name__ == "__main__":
    unittest.main()
