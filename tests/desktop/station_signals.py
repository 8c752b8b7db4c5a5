"""Sends each ending signal to a running quorvel-station while its fixture
tests, and checks what a careful end leaves: the process's exit status, the
run in the store, the JUnit file and the board's ports."""
import glob
import json
import os
import re
import signal
import sqlite3
import subprocess
import sys
import time

import desktop_checks
from desktop_checks import check, failures

STATION = os.environ["STATION"]
PANEL = os.environ["PANEL"]
SESSION = os.environ["SESSION_DIR"]


def wait_for(what, find, limit=60.0):
    return desktop_checks.wait_for(what, find, limit, seen=lambda: f"the station said:\n{station_output()}")


def station_output():
    path = os.path.join(SESSION, "station.log")
    return open(path).read() if os.path.exists(path) else ""


def board_ports():
    state = subprocess.run([PANEL, "--instance", "0", "state", "--format", "json"], check=True,
                           capture_output=True, text=True).stdout
    return json.loads(state)["ports"]


def windows(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    return found.stdout.split()


def run_of(serial):
    path = os.path.join(SESSION, "results.db")
    if not os.path.exists(path):
        return None
    with sqlite3.connect(path) as db:
        db.row_factory = sqlite3.Row
        run = db.execute("SELECT * FROM runs WHERE unit = ?", (serial,)).fetchone()
        if run is None:
            return None
        return dict(run), [dict(s) for s in db.execute("SELECT * FROM steps WHERE run = ? ORDER BY seq", (run["id"],))]


class Station:
    def __init__(self):
        self.log = open(os.path.join(SESSION, "station.log"), "a")
        self.process = subprocess.Popen([STATION, "--sim", "--config", os.path.join(SESSION, "quorvel.toml")],
                                        env=dict(os.environ, QT_QPA_PLATFORM="xcb"), stdout=self.log,
                                        stderr=self.log)
        self.window = wait_for("the station's window", lambda: windows(self.process.pid))[-1]

    def scan(self, serial):
        """What a barcode scanner does, once the window has the keyboard."""
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=True)
        subprocess.run(["xdotool", "type", "--delay", "8", serial], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        # Testing: the program has made B an output and is in its wait.
        wait_for(f"{serial} driving B", lambda: board_ports()["B"]["direction"] == "00")

    def end(self, number):
        os.kill(self.process.pid, number)
        try:
            return self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


def check_interrupted(serial, number, status):
    name = signal.Signals(number).name
    check(status == 128 + number, f"{name}: the station ended with {status}, not {128 + number}"
          + (" (killed by the signal)" if status is not None and status < 0 else ""))
    found = run_of(serial)
    check(found is not None, f"{name}: no run of {serial} in the store")
    if found:
        run, steps = found
        check(run["result"] == "interrupted" and run["exit_status"] == 128 + number, f"{name}: {serial}: {run}")
        cut = [s for s in steps if s["status"] == "interrupted"]
        # Worded as `quorvel run` records the line a signal cut.
        script = os.path.join(SESSION, "loopback.qvs")
        check(len(cut) == 1 and cut[0]["command"] == "wait 60000" and
              re.fullmatch(rf"interrupted by {name} at line 5 of {re.escape(script)} after \d+ of 60000 ms",
                           cut[0]["detail"]),
              f"{name}: the cut step of {serial}: {steps}")
    junit = glob.glob(os.path.join(SESSION, "junit", f"{serial}-*.xml"))
    report = open(junit[0]).read() if len(junit) == 1 else ""
    check("<error " in report and 'type="interrupted"' in report and "<skipped" in report,
          f"{name}: the JUnit file of {serial}: {junit}: {report}")
    ports = board_ports()
    check(ports["B"]["direction"] == "FF" and ports["C"]["direction"] == "FF" and ports["B"]["latch"] == "00",
          f"{name}: B and C not put back after {serial}: {ports}")


ENDING = [signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGUSR1, signal.SIGUSR2]
for serial_number, number in enumerate(ENDING, start=1):
    serial = f"SN{serial_number:04d}"
    station = Station()
    station.scan(serial)
    check_interrupted(serial, number, station.end(number))

# SIGPIPE (a reader of its output gone) is not an end: the run goes on.
station = Station()
station.scan("SN0101")
os.kill(station.process.pid, signal.SIGPIPE)
time.sleep(0.5)
check(station.process.poll() is None, f"SIGPIPE ended the station: {station.process.returncode}")
check(board_ports()["B"]["direction"] == "00" and run_of("SN0101") is None, "SIGPIPE cut the run")
check_interrupted("SN0101", signal.SIGTERM, station.end(signal.SIGTERM))

# The operator's question to close is open when the service is stopped: no
# one answers it, and the station ends all the same.
station = Station()
station.scan("SN0102")
subprocess.run(["wmctrl", "-i", "-c", station.window], check=True)
wait_for("the question to close", lambda: len(windows(station.process.pid)) >= 2)
check_interrupted("SN0102", signal.SIGTERM, station.end(signal.SIGTERM))

# Nothing testing: the station ends at once, with the status all the same.
station = Station()
status = station.end(signal.SIGHUP)
check(status == 128 + signal.SIGHUP, f"an idle station ended by SIGHUP with {status}")

if failures:
    print(station_output(), file=sys.stderr)
    sys.exit(f"{len(failures)} failure(s)")
print("station signals: all good")
