"""The Ostrel program on a real X display (Xvfb) under a real window manager (openbox), with and
without a notification area (trayer): the window is moved, minimised and brought back, again and
again, and must come back every time at once and where it was left.

Only a missing Xvfb skips these tests (the display: xdisplay.py).
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_ostrel_app as program  # noqa: E402
from e2etools import require_program, wait_for  # noqa: E402
from xdisplay import XDisplay  # noqa: E402

EXE = os.environ["OSTREL_APP"]
ROUNDS = int(os.environ.get("OSTREL_WM_ROUNDS", "20"))
# How long a restore request may take to show the window; a second request is not a remedy.
SHOWN_WITHIN = 8.0


def shown_at(s, place):
    return (s["map"] == "IsViewable" and s["wm"] == "Normal" and not s["hidden"]
            and s["at"] == place and s["active"])


class OnRealDisplay(unittest.TestCase):
    def setUp(self):
        require_program("Xvfb")

    def display(self, tray):
        x = XDisplay(tray=tray)
        self.addCleanup(x.close)
        return x

    def app(self, x):
        a = program.OstrelApp(settings={})
        self.addCleanup(a.close)
        a.env.update(QT_QPA_PLATFORM="xcb", DISPLAY=x.display)
        # The keyboard library of the X platform hands strndup a name that its buffer does not
        # end with a NUL; the strict check of every string function's whole argument flags that
        # read of a system library at the program's start, so only that check is left off.
        asan = a.env.get("ASAN_OPTIONS", "").replace("strict_string_checks=1", "")
        a.env["ASAN_OPTIONS"] = ":".join(o for o in asan.split(":") if o)
        # The first session: no window layout stored yet.
        self.assertFalse(os.path.exists(os.path.join(a.data, "mainftpsettings.lst")))
        a.start()
        ws = wait_for(lambda: x.windows(a.proc.pid, "^Ostrel$"), 30)
        self.assertEqual(len(ws), 1, ws)
        self.assertTrue(wait_for(lambda: x.state(ws[0])["active"], 10))
        return a, ws[0]

    def move(self, x, w, place, drag):
        """Moves the window near place, by dragging its title bar as a person does or by asking
        the window manager (as a pager would), and gives where its client area is then."""
        before = x.state(w)["at"]
        if drag:
            x.run("xdotool", "mousemove", str(before[0] + 150), str(before[1] - 8), "mousedown",
                  "1")
            for step in (0.25, 0.5, 0.75, 1.0):
                x.run("xdotool", "mousemove",
                      str(int(before[0] + 150 + (place[0] - before[0]) * step)),
                      str(int(before[1] - 8 + (place[1] - before[1]) * step)))
            x.run("xdotool", "mouseup", "1")
        else:
            # The request is read by the window's gravity: the frame's place or the client's.
            x.run("xdotool", "windowmove", str(w), str(place[0]), str(place[1]))
        near = lambda at: abs(at[0] - place[0]) + abs(at[1] - place[1]) < 40  # noqa: E731
        self.assertTrue(wait_for(lambda: near(x.state(w)["at"]), 10), (place, x.state(w)))
        # Settled: the same place twice in a row.
        seen = []
        self.assertTrue(wait_for(lambda: seen.append(x.state(w)["at"]) or
                                 (len(seen) > 1 and seen[-1] == seen[-2]), 10, 0.05), seen)
        return seen[-1]

    def minimise(self, x, w, by_menu):
        """By the window manager (its title button's action), or by the program's own "Minimize
        to Tray" (its tray menu, which a right click on the pages shows)."""
        if by_menu:
            at = x.state(w)["at"]
            pid = int(x.run("xdotool", "getwindowpid", str(w)))
            shown = len(x.windows(pid, ""))
            x.run("xdotool", "mousemove", str(at[0] + 400), str(at[1] + 150), "click", "3")
            # The menu opens under the pointer and takes the keys.
            self.assertTrue(wait_for(lambda: len(x.windows(pid, "")) > shown, 10), "no menu")
            x.run("xdotool", "key", "Down", "Down", "Return")
        else:
            x.run("xdotool", "windowminimize", str(w))
        gone = wait_for(lambda: x.state(w)["map"] != "IsViewable", 10)
        self.assertTrue(gone, "minimised: %s" % x.state(w))

    def second_start(self, a):
        second = subprocess.run([EXE], env=a.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 0, second.stderr)

    def rounds(self, x, a, w, restore, count):
        """count times: move the window, minimise it, one restore request. Every round where
        the window was not back at once, active and in its place is listed, with the requests it
        took."""
        places = [(300, 200), (120, 380), (460, 90), (200, 560)]
        missed = []
        for n in range(count):
            place = self.move(x, w, places[n % len(places)], drag=n % 2 == 0)
            self.minimise(x, w, by_menu=n % 4 >= 2)
            restore(n)
            requests = 1
            while not wait_for(lambda: shown_at(x.state(w), place), SHOWN_WITHIN):
                if requests == 4:
                    self.fail("round %d: not back after %d requests: %s" % (n, requests,
                                                                            x.state(w)))
                requests += 1
                self.second_start(a)
            if requests > 1:
                missed.append((n, requests))
        self.assertEqual(missed, [], "rounds that needed more than one request")
        # A tray click writes no view dump of its own: the next one shows the window.
        a.views(lambda v: v["visible"])

    def test_second_start_brings_back_a_minimised_window_where_it_was(self):
        x = self.display(tray=False)
        a, w = self.app(x)
        activations = []

        def restore(n):
            self.second_start(a)
            activations.append(n)

        self.rounds(x, a, w, restore, ROUNDS)
        a.views(lambda v: v["activations"] >= len(activations))
        a.terminate()

    def test_tray_click_and_second_start_bring_back_a_hidden_window_where_it_was(self):
        x = self.display(tray=True)
        a, w = self.app(x)

        def restore(n):
            # Hidden to the notification area: only its icon is left of the program.
            self.assertTrue(wait_for(lambda: x.state(w)["wm"] == "Withdrawn", 10), x.state(w))
            icons = wait_for(lambda: x.windows(a.proc.pid, "^Ostrel$"), 10)
            self.assertEqual(len(icons), 1, icons)
            if (n // 2) % 2:
                self.second_start(a)
                return
            at = x.state(icons[0])["at"]
            x.run("xdotool", "mousemove", str(at[0] + 5), str(at[1] + 5), "click", "1")

        self.rounds(x, a, w, restore, ROUNDS // 2)
        a.terminate()

    def test_tray_click_brings_back_a_window_left_where_its_frame_was(self):
        """A window manager that lets a withdrawn window go may leave the bare window where its
        frame was (openbox does, now and then, when the window it minimised is hidden): the
        program hears of that move while the window is hidden, and must still bring it back
        where its client area was."""
        x = self.display(tray=True)
        a, w = self.app(x)
        places = [(300, 200), (120, 380), (460, 90), (200, 560)]
        for n, place in enumerate(places):
            place = self.move(x, w, place, drag=n % 2 == 0)
            left, _, top, _ = (int(v) for v in re.findall(
                r"-?\d+", x.run("xprop", "-id", str(w), "_NET_FRAME_EXTENTS").split("=")[-1]))
            self.assertGreater(left + top, 0, "the window manager gave the window no frame")
            self.minimise(x, w, by_menu=n >= 2)
            self.assertTrue(wait_for(lambda: x.state(w)["wm"] == "Withdrawn", 10), x.state(w))
            frame = (place[0] - left, place[1] - top)
            x.run("xdotool", "windowmove", str(w), str(frame[0]), str(frame[1]))
            self.assertTrue(wait_for(lambda: x.state(w)["at"] == frame, 10), x.state(w))
            icons = wait_for(lambda: x.windows(a.proc.pid, "^Ostrel$"), 10)
            self.assertEqual(len(icons), 1, icons)
            at = x.state(icons[0])["at"]
            x.run("xdotool", "mousemove", str(at[0] + 5), str(at[1] + 5), "click", "1")
            self.assertTrue(wait_for(lambda: shown_at(x.state(w), place), SHOWN_WITHIN),
                            "round %d: %s, not at %s" % (n, x.state(w), place))
        a.terminate()

    def test_a_window_started_minimised_to_tray_comes_back_where_it_was_left(self):
        """Started minimised to the notification area, the window is hidden before the window
        manager ever framed it: it still comes back with its frame where the last run left it
        (the layout file stores the frame's place), by a tray click and by a second start, and
        the place stored at exit is that frame place again."""
        x = self.display(tray=True)
        for how, frame in (("tray click", (300, 200)), ("second start", (1, 137))):
            with self.subTest(restore=how):
                a = program.OstrelApp(settings={"startminimized": 1})
                self.addCleanup(a.close)
                a.env.update(QT_QPA_PLATFORM="xcb", DISPLAY=x.display)
                asan = a.env.get("ASAN_OPTIONS", "").replace("strict_string_checks=1", "")
                a.env["ASAN_OPTIONS"] = ":".join(o for o in asan.split(":") if o)
                layout = os.path.join(a.data, "mainftpsettings.lst")
                program.write_ini(layout, [("mainsettings", {
                    "left": frame[0], "top": frame[1], "width": 795, "height": 324})])
                a.start()
                # Only its icon is shown: a small window in the notification area.
                small = lambda: [w for w in x.windows(a.proc.pid, "^Ostrel$")  # noqa: E731
                                 if x.size(w)[0] < 100]
                icons = wait_for(lambda: len(x.windows(a.proc.pid, "^Ostrel$")) == 1 and small(),
                                 30)
                self.assertTrue(icons, x.windows(a.proc.pid, "^Ostrel$"))
                if how == "tray click":
                    at = x.state(icons[0])["at"]
                    x.run("xdotool", "mousemove", str(at[0] + 5), str(at[1] + 5), "click", "1")
                else:
                    self.second_start(a)
                ws = wait_for(lambda: [w for w in x.windows(a.proc.pid, "^Ostrel$")
                                       if x.size(w)[0] >= 100], 10)
                self.assertEqual(len(ws), 1, ws)
                w = ws[0]
                self.assertTrue(wait_for(lambda: x.state(w)["map"] == "IsViewable", 10))
                self.assertTrue(wait_for(lambda: len(x.frame_extents(w)) == 4, 10))
                left, _, top, _ = x.frame_extents(w)
                place = (frame[0] + left, frame[1] + top)
                back = wait_for(lambda: shown_at(x.state(w), place), SHOWN_WITHIN)
                state = x.state(w)
                a.terminate()
                self.assertTrue(back, "%s, not at %s" % (state, place))
                stored = program.read_ini(layout)["mainsettings"]
                self.assertEqual((int(stored["left"]), int(stored["top"])), frame)


if __name__ == "__main__":
    # OSTREL_WM_TESTS names the tests of one run (all by default), so that CTest runs them side by
    # side.
    unittest.main(defaultTest=os.environ.get("OSTREL_WM_TESTS"))
