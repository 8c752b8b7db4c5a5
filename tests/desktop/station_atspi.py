"""Drives quorvel-station as an operator does (a scanner types the serial and
Enter) and reads it as a screen reader does (AT-SPI), on a rack of two
headless simulated boards; checks each verdict against the results store and
the board itself."""
import json
import os
import sqlite3
import subprocess
import sys
import time

import pyatspi

import desktop_checks
from desktop_checks import check, failures

SESSION = os.environ["SESSION_DIR"]
PANEL = os.environ["PANEL"]
PID = int(os.environ["STATION_PID"])
WORDS = {
    "en": {"waiting": "WAITING", "testing": "TESTING", "pass": "PASS", "fail": "FAIL", "error": "ERROR",
           "aborted": "ABORTED", "fixture": "Fixture", "refused": "Refused", "step": "Step:", "yes": ("&Yes", "Yes"),
           "title": "Quorvel test station line-1", "limits": "expected 3C under mask FF"},
    "ja": {"waiting": "待機中", "testing": "検査中", "pass": "合格", "fail": "不合格", "error": "エラー",
           "aborted": "中止", "fixture": "治具", "refused": "受け付けません", "step": "ステップ:",
           "yes": ("はい(Y)", "はい(&Y)", "はい"), "title": "Quorvel 検査ステーション line-1",
           "limits": "期待値 3C (マスク FF)"},
}[os.environ["STATION_LANGUAGE"]]


def wait_for(what, find, limit=60.0):
    return desktop_checks.wait_for(what, find, limit, seen=lambda: f"tiles: {tile_names()}", not_yet=Exception)


def station_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "quorvel-station":
            return app
    return None


def descendants(root, keep):
    return pyatspi.findAllDescendants(root, keep)


def tile_names():
    try:
        app = station_app()
        prefix = WORDS["fixture"] + " sim-"
        return sorted(a.name for a in descendants(app, lambda a: a.name.startswith(prefix) and ", " in a.name))
    except Exception:
        return []


def tile_state(index):
    """The state word a screen reader reads for fixture sim-INDEX."""
    for name in tile_names():
        head, _, rest = name.partition(": ")
        if head.endswith(f"sim-{index}"):
            return rest.split(", ")[0]
    return None


def tile_has(index, state):
    return tile_state(index) == WORDS[state]


def scan(serial):
    """What a barcode scanner does: types the text, then Enter."""
    subprocess.run(["xdotool", "type", "--delay", "8", serial], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def key(*names):
    subprocess.run(["xdotool", "key", *names], check=True)


def board(instance, *words):
    return subprocess.run([PANEL, "--instance", str(instance), *words], check=True, capture_output=True,
                          text=True).stdout


def runs(serial):
    path = os.path.join(SESSION, "results.db")
    if not os.path.exists(path):
        return []
    with sqlite3.connect(path) as db:
        db.row_factory = sqlite3.Row
        return db.execute("SELECT * FROM runs WHERE unit = ? ORDER BY started", (serial,)).fetchall()


def steps(run_id):
    with sqlite3.connect(os.path.join(SESSION, "results.db")) as db:
        db.row_factory = sqlite3.Row
        return db.execute("SELECT * FROM steps WHERE run = ? ORDER BY seq", (run_id,)).fetchall()


def labels_with(text):
    app = station_app()
    return [a.name for a in descendants(app, lambda a: text in a.name)]


app = wait_for("the station on the accessibility bus", station_app)
wait_for("two waiting tiles", lambda: tile_has(0, "waiting") and tile_has(1, "waiting"))
frame = wait_for("the window", lambda: app.getChildAtIndex(0) if app.childCount else None)
check(frame.name == WORDS["title"], f"the window is named {frame.name!r}")

# The window and its frame within the 1024 x 768 screen.
window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(PID)], capture_output=True,
                        text=True).stdout.split()[-1]
wait_for("the window's frame", lambda: " = " in subprocess.run(["xprop", "-id", window, "_NET_FRAME_EXTENTS"],
                                                               capture_output=True, text=True).stdout)
left, right, top, bottom = (int(v) for v in subprocess.run(
    ["xprop", "-id", window, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout.split(" = ")[1].split(", "))
info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
field = lambda label: int(next(l for l in info.splitlines() if l.strip().startswith(label)).split()[-1])
x, y, w, h = field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width:"), field("Height:")
check(x - left >= 0 and y - top >= 0 and x + w + right <= 1024 and y + h + bottom <= 768,
      f"the window with its frame is {x - left},{y - top} to {x + w + right},{y + h + bottom}")
# The buttons are buttons.
buttons = descendants(app, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
check(len(buttons) >= 5, f"{len(buttons)} push buttons (two per tile and abort all)")

# A malformed serial is refused, and nothing starts.
scan("XX12")
wait_for("the refusal", lambda: labels_with(WORDS["refused"]))
time.sleep(0.3)
check(tile_has(0, "waiting") and tile_has(1, "waiting"), f"a refused serial started a run: {tile_names()}")
check(not runs("XX12"), "a refused serial was recorded")

# A passing unit: PASS, its step named while it runs, and its run in the store.
scan("SN0001")
wait_for("SN0001 testing", lambda: tile_has(0, "testing"))
wait_for("the step under way named", lambda: [n for n in labels_with(WORDS["step"]) if "wait 2500" in n])
wait_for("SN0001 passing", lambda: tile_has(0, "pass"), limit=30)
check(any("SN0001" in n for n in tile_names()), f"the tile does not name its unit: {tile_names()}")
found = wait_for("SN0001's run", lambda: runs("SN0001"))
check(found[0]["result"] == "pass" and found[0]["station"] == "line-1" and found[0]["location"] == "sim-0",
      f"SN0001 is recorded as {dict(found[0])}")
recorded = steps(found[0]["id"])
check([s["command"] for s in recorded] == ["mode pio", "dir B", "dir C", "out B", "wait 2500", "in C", "dir B",
                                           "mode adc", "adc 1", "adc 1", "adc 1", "mode stn", "lcd 0"],
      f"SN0001's steps: {[dict(s) for s in recorded]}")
check(all(s["status"] == "ok" for s in recorded), "a step of a passing run did not pass")
check(any(name.startswith("SN0001-") for name in os.listdir(os.path.join(SESSION, "junit"))), "no JUnit file")

# Two fixtures at once on the rack, one failing (no loopback plug), one passing.
board(1, "set", "loopback", "off")
scan("SN0002")  # the next fixture: sim-1
scan("SN0003")  # then sim-0 again
wait_for("SN0002 failing", lambda: tile_has(1, "fail"), limit=30)
check(labels_with(WORDS["limits"]), f"the failing tile does not say the limits: {tile_names()}")
check([n for n in labels_with("in C") if "FF" in n], "the failing tile does not say the step and value")
wait_for("SN0003 passing", lambda: tile_has(0, "pass"), limit=30)
failed, passed = wait_for("both runs", lambda: runs("SN0002") and runs("SN0003") and (runs("SN0002")[0],
                                                                                        runs("SN0003")[0]))
check(failed["result"] == "fail" and failed["exit_status"] == 1, f"SN0002: {dict(failed)}")
check(passed["result"] == "pass", f"SN0003: {dict(passed)}")
check(failed["started"] < passed["ended"] and passed["started"] < failed["ended"], "the two runs did not overlap")
board(1, "set", "loopback", "on")

# The same unit cannot be on two fixtures; an unplugged board errs on its tile only.
scan("SN0004")  # sim-1
wait_for("SN0004 testing", lambda: tile_has(1, "testing"))
scan("SN0004")
wait_for("the second SN0004 refused", lambda: [n for n in labels_with(WORDS["refused"]) if "SN0004" in n])
scan("SN0005")  # sim-0
wait_for("SN0005 testing", lambda: tile_has(0, "testing"))
board(1, "set", "plug", "off")
wait_for("SN0004 in error", lambda: tile_has(1, "error"), limit=30)
check(tile_has(0, "testing") or tile_has(0, "pass"), f"the other fixture stopped: {tile_names()}")
wait_for("SN0005 passing", lambda: tile_has(0, "pass"), limit=30)
unplugged = wait_for("SN0004's run", lambda: runs("SN0004"))[0]
check(unplugged["result"] == "error", f"SN0004: {dict(unplugged)}")
board(1, "set", "plug", "on")

# Abort: an interrupted record, and B and C back to inputs.
scan("SN0006")  # sim-1
wait_for("SN0006 in its wait", lambda: tile_has(1, "testing") and
         [n for n in labels_with(WORDS["step"]) if "wait 2500" in n])
key("ctrl+2")
key("F8")
wait_for("SN0006 aborted", lambda: tile_has(1, "aborted"), limit=30)
aborted = wait_for("SN0006's run", lambda: runs("SN0006"))[0]
check(aborted["result"] == "interrupted" and aborted["exit_status"] == 130, f"SN0006: {dict(aborted)}")
state = json.loads(board(1, "state", "--format", "json"))
check(state["ports"]["B"]["direction"] == "FF" and state["ports"]["C"]["direction"] == "FF",
      f"B and C are not inputs after the abort: {state['ports']}")
check(state["ports"]["B"]["latch"] == "00", f"B's latch is not cleared: {state['ports']['B']}")

# Closing while a fixture tests asks first, then aborts it the same way.
scan("SN0007")  # the fixture still chosen: sim-1
wait_for("SN0007 testing", lambda: tile_has(1, "testing"))
subprocess.run(["wmctrl", "-i", "-c", window], check=True)
yes = wait_for("the question's Yes", lambda: pyatspi.findDescendant(
    app, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name in WORDS["yes"]))
yes.queryAction().doAction(0)
end = time.monotonic() + 30
while time.monotonic() < end:
    try:
        os.kill(PID, 0)
    except ProcessLookupError:
        break
    if subprocess.run(["ps", "-o", "stat=", "-p", str(PID)], capture_output=True, text=True).stdout.startswith("Z"):
        break
    time.sleep(0.1)
else:
    failures.append("the station did not close after the question")
closed = runs("SN0007")
check(closed and closed[0]["result"] == "interrupted", f"SN0007 after closing: {[dict(r) for r in closed]}")

if failures:
    sys.exit(f"{len(failures)} failure(s)")
print("station: all good")
