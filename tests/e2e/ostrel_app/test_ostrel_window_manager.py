"""The Ostrel program on a real X display (Xvfb) under a real window manager (openbox), with and
without a notification area (trayer): the window is moved, minimised and brought back, again and
again, and must come back every time at once and where it was left.

Only a missing Xvfb skips these tests; the rest of what they need is installed with Xvfb by
scripts/install-deps.sh.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import test_ostrel_app as program  # noqa: E402
from e2etools import require_program, wait_for  # noqa: E402

EXE = os.environ["OSTREL_APP"]
ROUNDS = int(os.environ.get("OSTREL_WM_ROUNDS", "20"))
# How long a restore request may take to show the window; a second request is not a remedy.
SHOWN_WITHIN = 8.0


class XDisplay:
    """A private Xvfb (the server picks a free display number) with openbox managing it and,
    when asked, trayer as the notification area."""

    def __init__(self, tray=False):
        self.tmp = tempfile.mkdtemp(prefix="ostrel-x-")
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
        try:
            self.manage(tray)
        except BaseException:
            self.close()  # the display and what runs on it end with the failed start
            raise

    def manage(self, tray):
        # The window manager's own settings, so that a person's configuration plays no part.
        self.env = dict(os.environ, DISPLAY=self.display,
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "config"))
        self.spawn(["openbox", "--sm-disable"])
        if not wait_for(lambda: "window id" in self.run("xprop", "-root",
                                                         "_NET_SUPPORTING_WM_CHECK"), 20):
            raise AssertionError("openbox did not start")
        if tray:
            # A loaded machine can keep the notification area from coming up (or end it before it
            # claims its place): it is started again, a few times, before the test gives up.
            for _ in range(3):
                tray_proc = self.spawn(["trayer", "--edge", "top", "--align", "right",
                                        "--widthtype", "pixel", "--width", "120",
                                        "--heighttype", "pixel", "--height", "24"])
                if wait_for(lambda: tray_proc.poll() is not None or self.run(
                        "xdotool", "search", "--onlyvisible", "--class", "^trayer$").strip(), 30) \
                        and tray_proc.poll() is None:
                    break
                tray_proc.terminate()
                tray_proc.wait(timeout=30)
                self.procs.remove(tray_proc)
            else:
                raise AssertionError("trayer did not start")

    def spawn(self, argv):
        proc = subprocess.Popen(argv, env=self.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def run(self, *argv):
        out = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=30)
        return out.stdout

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # What the X server and the window manager say about a window.

    def state(self, w):
        """Map state, ICCCM state (Withdrawn when none), whether the window manager marks it
        hidden, the client area's place on the screen, and whether it is the active window."""
        info = self.run("xwininfo", "-id", str(w))
        props = self.run("xprop", "-id", str(w), "WM_STATE", "_NET_WM_STATE")
        active = self.run("xprop", "-root", "_NET_ACTIVE_WINDOW")
        icccm = re.search(r"window state: (\w+)", props)
        active_id = re.search(r"window id # (0x[0-9a-f]+)", active)
        return {
            "map": re.search(r"Map State: (\w+)", info).group(1),
            "wm": icccm.group(1) if icccm else "Withdrawn",
            "hidden": "_NET_WM_STATE_HIDDEN" in props,
            "at": (int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1)),
                   int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))),
            "active": active_id is not None and int(active_id.group(1), 16) == w,
        }

    def windows(self, pid, name):
        return [int(w) for w in self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                         "--name", name).split()]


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


if __name__ == "__main__":
    # OSTREL_WM_TESTS names the tests of one run (all by default), so that CTest runs them side by
    # side.
    unittest.main(defaultTest=os.environ.get("OSTREL_WM_TESTS"))
