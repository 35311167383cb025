#!/usr/bin/env python3
"""What the application's main window costs when nothing happens, how fast
it starts, and how fast it shows twenty drives; under Xvfb with Mesa's
software renderer, as a machine without a graphics processor draws it.

  idle_window.py cpu [MODE...]   processor time of the window left alone
      MODE: motion (the default window), reduce (reduce-motion set),
      minimised (the window manager's iconic state), covered (another
      window over the whole screen); all four without MODE. --scheme
      dark|light (dark), --seconds N (60): the measured span, after the
      window has shown and settled. --probe MS (20000): how often the
      application writes its probe meanwhile (its writes count in the
      figure). --runs N (1): runs of each mode, each on its own line, then
      their median, largest and smallest.
  idle_window.py start            start to first frame against a minimal
      Qt Quick window (minimal_window), paired A B A B ..., with the
      start to the first frame with the main view and the resident memory
      of both once the first frame is out; each start the first on the
      machine, or with --warm the shader caches of a start before kept;
      --each prints every round's times as well; --tray starts it with the
      tray icon's setting on, as a user's first start has it (the bench's
      X server has no tray, but the icon's picture is drawn).
  idle_window.py drives           opens the main window with --count (20)
      NTFS volumes on loop devices (sparse images of 16 MiB made by
      mkntfs) and times the start until all their cards show; --runs N.
      Needs root, losetup, mkntfs and the services of scripts/services.

--app PATH: the application (build-bench/bin/CorvanePro); --pairs N (5).
--before PATH (cpu, start, drives): another build of the application (the one
before a change), run in every round beside --app, so that both meet
the same load (in start, the two take turns going first); each is reported
on its own line.
Except in drives, the application runs with udev's database hidden from it
(a mount namespace of its own, as root, its NTFS mounts let go there), so
that the drives of the machine (other programs' loop devices) do not show:
the window with no drives.
Processor time is read from /proc/PID/stat (user + system) at both ends of
the span; the X server's own share is printed beside it. Every line ends
with the load average before and after.
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")


# run in the application's own mount namespace before it starts
ALONE = r"""
import os, re, subprocess, sys, time
subprocess.run(["mount", "-t", "tmpfs", "none", "/run/udev"], check=True)
for line in open("/proc/self/mountinfo"):
    fields = line.split()
    kind = fields[fields.index("-") + 1]
    if kind in ("fuse.corvane", "fuseblk", "ntfs3", "ntfs"):
        subprocess.run(["umount", "-l", re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[4])])
# the application's own start: the monotonic clock as it is executed
with open(os.environ["IDLE_EXEC_STAMP"], "w") as f:
    f.write(str(time.monotonic_ns()))
os.execv(sys.argv[1], sys.argv[1:])
"""


def load():
    return open("/proc/loadavg").read().split()[0]


def cpu_ticks(pid):
    """user + system time of the process (all its threads), in clock ticks"""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def wait_for(what, limit, step=0.005):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        v = what()
        if v:
            return v
        time.sleep(step)
    return None


class Xvfb:
    """One X server for the whole run, on the first free display."""

    def __init__(self):
        r, w = os.pipe()
        # -noreset: the server keeps its state when its last client leaves;
        # without it, it reset as the bench's own connection closed after
        # parking the pointer, and the pointer was back in the middle
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-dpi", "96",
                                      "-nolisten", "tcp", "-ac", "-noreset"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(r, 1)
            if not c:
                raise SystemExit("Xvfb did not start")
            number += c
        os.close(r)
        self.display = ":" + number.decode().strip()
        pointer = X11(self.display)
        pointer.park_pointer()
        pointer.close()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class X11:
    """The little of Xlib the bench needs: find the main window, mark it
    iconic as a window manager does, and cover the screen."""

    def __init__(self, display):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                   ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.d = x.XOpenDisplay(display.encode())
        if not self.d:
            raise SystemExit("cannot open " + display)

    def iconify(self, window):
        state = self.x.XInternAtom(self.d, b"WM_STATE", 0)
        value = (ctypes.c_long * 2)(3, 0)
        self.x.XChangeProperty(self.d, window, state, state, 32, 0, value, 2)
        self.x.XFlush(self.d)

    def park_pointer(self):
        """The pointer to the screen's far corner, outside the window: Xvfb
        starts it in the middle, over a tool tile, which then shows hovered
        with its tip, and a frame costs what that adds."""
        self.x.XWarpPointer(self.d, 0, self.x.XDefaultRootWindow(self.d), 0, 0, 0, 0, 1279, 1023)
        self.x.XFlush(self.d)

    def cover(self):
        w = self.x.XCreateSimpleWindow(self.d, self.x.XDefaultRootWindow(self.d), 0, 0, 1280, 1024, 0, 0, 0)
        self.x.XMapRaised(self.d, w)
        self.x.XFlush(self.d)
        return w

    def close(self):
        self.x.XCloseDisplay(self.d)


def main_window_id(display):
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '("CorvanePro"' in line and " 1000x680+" in line:
            return int(line.split()[0], 16)
    return None


class App:
    """One run of the application under the bench's X server, with a home,
    settings and runtime folder of its own, reporting through its probe."""

    def __init__(self, app, display, scheme="dark", reduce=False, interval=None, alone=True, cache=None, tray=False):
        self.dir = tempfile.mkdtemp(prefix="corvane-idle-")
        for d in ("home", "config/corvane", "run"):
            os.makedirs(os.path.join(self.dir, d), mode=0o700)
        settings = {"onboardingDone": {"type": "bool", "value": True},
                    "appearance": {"type": "string", "value": scheme},
                    "reduceMotion": {"type": "bool", "value": reduce},
                    "showMenuBarExtra": {"type": "bool", "value": tray}}
        with open(os.path.join(self.dir, "config/corvane/settings.json"), "w") as f:
            json.dump(settings, f)
        self.probe = os.path.join(self.dir, "probe.json")
        self.exec_stamp = os.path.join(self.dir, "exec")
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"), XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"), CORVANE_UI_PROBE=self.probe, DISPLAY=display,
                   LIBGL_ALWAYS_SOFTWARE="1", QT_QPA_PLATFORM="xcb", IDLE_EXEC_STAMP=self.exec_stamp)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if cache:
            env["XDG_CACHE_HOME"] = cache
        if interval:
            env["CORVANE_UI_PROBE_INTERVAL"] = str(interval)
        command = [app]
        if alone:
            # the drives of the machine out of sight: udev's database hidden
            # in a mount namespace of its own, so no disk has a file system
            # and its NTFS mounts let go there
            command = ["unshare", "-m", sys.executable, "-c", ALONE, app]
        self.started = time.monotonic_ns()
        self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=open(os.environ.get("IDLE_LOG", os.devnull), "w"))

    def window(self):
        try:
            with open(self.probe) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def frames(self, limit=120):
        """seconds from the application's start to its first frame and to
        its first frame with the main view made (a build that tells no view
        frame draws its view in its first frame): from its exec where the
        bench's wrapper ran first (the wrapper's own Python start and mount
        namespace are the bench's, not the application's), else from the
        launch"""
        w = wait_for(lambda: self.window().get("firstFrame") and self.window(), limit)
        if not w:
            raise SystemExit("the application never drew its first frame")
        view = w["firstFrame"]
        if "viewFrame" in w:
            view = wait_for(lambda: self.window().get("viewFrame"), limit)
        if not view:
            raise SystemExit("the application never drew its view")
        started = self.started
        try:
            with open(self.exec_stamp) as f:
                started = int(f.read())
        except (OSError, ValueError):
            pass
        return (int(w["firstFrame"]) - started) / 1e9, (int(view) - started) / 1e9

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def cpu_run(path, args, x, mode):
    """One run of the window in MODE: the share of one processor it spent
    over the span, and the line that reports it."""
    l0 = load()
    # the probe seldom (it walks the window's items and writes a file,
    # which would count in the measured time): written at the first
    # frame, then every --probe ms
    app = App(path, x.display, args.scheme, reduce=(mode == "reduce"), interval=args.probe)
    if not wait_for(lambda: app.window().get("window", {}).get("visible"), 120, 0.05):
        raise SystemExit("the window never showed")
    time.sleep(3)
    xlib = X11(x.display)
    cover = None
    if mode == "minimised":
        wid = wait_for(lambda: main_window_id(x.display), 30, 0.1)
        if not wid:
            raise SystemExit("no main window to minimise")
        xlib.iconify(wid)
        if not wait_for(lambda: app.window().get("window", {}).get("minimized"), 30 + args.probe / 1000, 0.1):
            raise SystemExit("the window never took the minimised state")
    elif mode == "covered":
        cover = xlib.cover()
    time.sleep(2)
    a0, x0, t0 = cpu_ticks(app.proc.pid), cpu_ticks(x.proc.pid), time.monotonic()
    time.sleep(args.seconds)
    a1, x1, t1 = cpu_ticks(app.proc.pid), cpu_ticks(x.proc.pid), time.monotonic()
    span = t1 - t0
    w = app.window()
    clock = f", clock every {w.get('tickInterval')} ms" if w.get("tickers") else ""
    share = 100 * (a1 - a0) / TICK / span
    line = (f"{share:.2f}% of one processor over {span:.0f} s (X server {100 * (x1 - x0) / TICK / span:.2f}%, "
            f"probe every {args.probe / 1000:g} s{clock}) [load {l0}-{load()}]")
    if cover:
        xlib.x.XDestroyWindow(xlib.d, cover)
    xlib.close()
    app.close()
    return share, line


def cpu(args, x):
    """--runs rounds per mode; with --before, each round runs the
    application, then the build before, so that both meet the same load."""
    modes = args.modes or ["motion", "reduce", "minimised", "covered"]
    apps = [("CorvanePro", args.app)] + ([("before", args.before)] if args.before else [])
    for mode in modes:
        shares = {name: [] for name, _ in apps}
        for _ in range(args.runs):
            for name, path in apps:
                share, line = cpu_run(path, args, x, mode)
                shares[name].append(share)
                who = f" ({name})" if args.before else ""
                print(f"window left alone, {mode}, {args.scheme}{who}: {line}", flush=True)
        if args.runs > 1:
            for name, path in apps:
                print(f"window left alone, {mode}, {args.scheme}, {name} ({path}): median "
                      f"{statistics.median(shares[name]):.2f}%, max {max(shares[name]):.2f}%, min "
                      f"{min(shares[name]):.2f}% of one processor over {args.runs} runs of {args.seconds:g} s",
                      flush=True)


def start(args, x):
    """Rounds of: the application and the build given by --before, where
    given (in turn first), then the minimal window; each program's first frame timed from
    its own start, the rounds alternating so that a change of the
    machine's load falls on all alike. The application's first frame with
    its main view is timed beside its first frame. Each start is the first
    on the machine (shader caches empty) unless --warm: then each build
    keeps one cache folder over its starts, filled by one start before the
    rounds, as every start after the first on a desktop has."""
    floor = args.floor or os.path.join(os.path.dirname(args.app), "minimal_window")
    if not os.access(floor, os.X_OK):
        raise SystemExit(floor + " is missing: build the minimal_window target")
    apps = [("CorvanePro", args.app)] + ([("before", args.before)] if args.before else [])
    times = {name: [] for name, _ in apps}
    views = {name: [] for name, _ in apps}
    mbs = {name: [] for name, _ in apps}
    ratios = {name: [] for name, _ in apps}
    theirs, theirs_mb = [], []
    caches = {}
    if args.warm:
        for name, path in apps:
            caches[name] = tempfile.mkdtemp(prefix="corvane-cache-")
            app = App(path, x.display, args.scheme, cache=caches[name], tray=args.tray)
            app.frames()
            time.sleep(1)
            app.close()
    l0 = load()
    for turn in range(args.pairs):
        # the two builds swap places every round: the one that starts
        # right after the minimal window tends to come out slower
        for name, path in (apps if turn % 2 == 0 else apps[::-1]):
            app = App(path, x.display, args.scheme, cache=caches.get(name), tray=args.tray)
            first, view = app.frames()
            times[name].append(first)
            views[name].append(view)
            time.sleep(1)
            mbs[name].append(rss_mb(app.proc.pid))
            app.close()
        out = tempfile.mktemp(prefix="corvane-min-")
        t = time.monotonic_ns()
        p = subprocess.Popen([floor, out], env=dict(os.environ, DISPLAY=x.display, LIBGL_ALWAYS_SOFTWARE="1",
                                                     QT_QPA_PLATFORM="xcb"))
        stamp = wait_for(lambda: os.path.exists(out) and open(out).read(), 120)
        if not stamp:
            raise SystemExit("the minimal window never drew its first frame")
        b = (int(stamp) - t) / 1e9
        time.sleep(1)
        theirs_mb.append(rss_mb(p.pid))
        p.terminate()
        p.wait()
        os.unlink(out)
        theirs.append(b)
        for name, _ in apps:
            ratios[name].append(times[name][-1] / b)
        if args.each:
            print(f"round {turn + 1}: " + ", ".join(f"{name} {times[name][-1] * 1e3:.0f} ms (view {views[name][-1] * 1e3:.0f})"
                                                   for name, _ in apps) + f", minimal_window {b * 1e3:.0f} ms", flush=True)
    for folder in caches.values():
        shutil.rmtree(folder, ignore_errors=True)
    l1 = load()
    kind = "warm caches" if args.warm else "first start"
    for name, path in apps:
        verdict = "ok" if statistics.median(ratios[name]) <= 1.5 else "SHORT"
        print(f"start to first frame ({kind}), {name} ({path}) vs minimal_window: {statistics.median(times[name]):.3f} s vs "
              f"{statistics.median(theirs):.3f} s (medians): ratio median {statistics.median(ratios[name]):.3f}, "
              f"min {min(ratios[name]):.3f} over {len(ratios[name])} pairs (target <= 1.5) {verdict} [load {l0}-{l1}]")
        view_ratios = [v / b for v, b in zip(views[name], theirs)]
        print(f"start to the first frame with the main view: {statistics.median(views[name]):.3f} s (median; min "
              f"{min(views[name]):.3f}), {statistics.median(view_ratios):.3f} of minimal_window's first frame")
        print(f"resident memory 1 s after the first frame: {statistics.median(mbs[name]):.1f} MB vs "
              f"{statistics.median(theirs_mb):.1f} MB (medians)")
    if args.before:
        print(f"CorvanePro / before, round by round: first frame median "
              f"{statistics.median(a / b for a, b in zip(times['CorvanePro'], times['before'])):.3f}, view median "
              f"{statistics.median(a / b for a, b in zip(views['CorvanePro'], views['before'])):.3f}")


def drives(args, x):
    if os.geteuid() != 0:
        raise SystemExit("drives needs root (loop devices)")
    subprocess.run([os.path.join(ROOT, "scripts/services"), "start"], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="corvane-drives-")
    loops = []
    try:
        for i in range(args.count):
            image = os.path.join(work, f"d{i}.img")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            subprocess.run(["mkntfs", "-q", "-F", "-f", "-L", f"Bench{i:02d}", image], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            loops.append(subprocess.run(["losetup", "-f", "--show", image], check=True, capture_output=True,
                                        text=True).stdout.strip())
        subprocess.run(["udevadm", "settle", "-t", "60"])
        mine = set(loops)
        apps = [("CorvanePro", args.app)] + ([("before", args.before)] if args.before else [])
        shown_t = {name: [] for name, _ in apps}
        first_t = {name: [] for name, _ in apps}
        l0 = load()
        for _ in range(args.runs):
            for name, path in apps:
                app = App(path, x.display, args.scheme, interval=10, alone=False)

                def all_shown():
                    w = app.window()
                    items = w.get("items", {})
                    ours = [d["bsdName"] for d in w.get("drives", []) if d.get("device") in mine]
                    return len(ours) == len(mine) and all(items.get("card_" + b) for b in ours) and w
                # the cards of all of them in the window (the probe every 10 ms)
                w = wait_for(all_shown, 300)
                if not w:
                    raise SystemExit("the drives never all showed")
                listed = (time.monotonic_ns() - app.started) / 1e9
                first, view = app.frames()
                first_t[name].append(first)
                # on screen once they are in the window and a frame of the
                # main view is out
                shown_t[name].append(max(listed, view))
                app.close()
        l1 = load()
        for name, path in apps:
            print(f"main window with {args.count} drives on loop devices, {name} ({path}): all cards shown "
                  f"{statistics.median(shown_t[name]):.3f} s after the start (median, min {min(shown_t[name]):.3f} "
                  f"over {len(shown_t[name])} runs; first frame {statistics.median(first_t[name]):.3f} s) "
                  f"[load {l0}-{l1}]")
        print("(shown: every card in the window and a frame of the main view drawn since the start)")
    finally:
        for loop in loops:
            subprocess.run(["losetup", "-d", loop])
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run([os.path.join(ROOT, "scripts/services"), "stop"], stdout=subprocess.DEVNULL)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("what", choices=["cpu", "start", "drives"])
    p.add_argument("modes", nargs="*", default=[])
    p.add_argument("--app", default=os.path.join(ROOT, "build-bench/bin/CorvanePro"))
    p.add_argument("--floor", help="the minimal window program (beside --app)")
    p.add_argument("--before", help="cpu, start, drives: another build of the application, run in turn with --app")
    p.add_argument("--scheme", choices=["dark", "light"], default="dark")
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--probe", type=int, default=20000, help="cpu: ms between the probe's writes")
    p.add_argument("--pairs", type=int, default=5)
    p.add_argument("--warm", action="store_true", help="start: shader caches kept from a start before")
    p.add_argument("--each", action="store_true", help="start: a line for every round too")
    p.add_argument("--tray", action="store_true",
                   help="start: the tray icon's setting on, as it is by default (its picture drawn at the start)")
    p.add_argument("--runs", type=int, help="cpu: runs of each mode (1); drives: runs (5)")
    p.add_argument("--count", type=int, default=20)
    args = p.parse_args()
    if args.runs is None:
        args.runs = 1 if args.what == "cpu" else 5
    for m in args.modes:
        if m not in ("motion", "reduce", "minimised", "covered"):
            raise SystemExit("unknown mode " + m)
    if args.pairs < 5:
        raise SystemExit("--pairs must be 5 or more")
    x = Xvfb()
    try:
        {"cpu": cpu, "start": start, "drives": drives}[args.what](args, x)
    finally:
        x.close()


if __name__ == "__main__":
    main()
