"""A private X display for tests that need a real one: Xvfb (the server picks a free display
number) with openbox managing it and, when asked, trayer as the notification area; and what the X
server and the window manager say about a window.

Only Xvfb may be missing on a machine (the tests then skip); the rest is installed with it by
scripts/install-deps.sh.
"""
import os
import re
import shutil
import subprocess
import tempfile

from e2etools import wait_for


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

    def size(self, w):
        info = self.run("xwininfo", "-id", str(w))
        return (int(re.search(r"Width:\s+(\d+)", info).group(1)),
                int(re.search(r"Height:\s+(\d+)", info).group(1)))

    def frame_extents(self, w):
        """Left, right, top and bottom of the frame the window manager put around the window."""
        return tuple(int(v) for v in re.findall(
            r"-?\d+", self.run("xprop", "-id", str(w), "_NET_FRAME_EXTENTS").split("=")[-1]))

    def windows(self, pid, name):
        return [int(w) for w in self.run("xdotool", "search", "--onlyvisible", "--pid", str(pid),
                                         "--name", name).split()]
