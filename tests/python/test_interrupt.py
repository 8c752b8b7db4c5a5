"""Ctrl-C while a board waits for a reply: the wait runs without the
interpreter's lock, yet KeyboardInterrupt ends it at once, and the board
stays usable."""

from __future__ import annotations

import os
import signal
import subprocess
import textwrap
import time

from conftest import PYTHON

WAITING = """
import sys, time, quorvel
board = quorvel.open(sim=True, timeout_ms=60_000)
print("waiting", flush=True)
started = time.monotonic()
try:
    board.read("C")
    print("read without a reply?")
except KeyboardInterrupt:
    print("interrupted after %.1f s" % (time.monotonic() - started), flush=True)
sys.stdin.readline()  # the test plugs the board back in
print("read", hex(board.read("A")), flush=True)
sys.stdin.readline()  # the test unplugs it again
print("waiting", flush=True)
board.read("C")  # no handler catches this one: the interpreter ends on it
"""


def test_ctrl_c_ends_a_long_wait_for_a_reply(quorvel_sim):
    quorvel_sim.fault("no-reply")
    child = subprocess.Popen([PYTHON, "-c", textwrap.dedent(WAITING)], env=dict(os.environ), text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert child.stdout.readline() == "waiting\n", child.stderr.read()
        time.sleep(0.3)  # well inside the read's minute of waiting
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        assert line.startswith("interrupted after "), child.stderr.read()
        # Seen within a step of the wait, far from the minute it would take.
        assert float(line.split()[2]) < 10

        quorvel_sim.fault("none")
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.stdout.readline().startswith("read 0x"), "the board answers after the interrupted wait"

        quorvel_sim.fault("no-reply")
        child.stdin.write("\n")
        child.stdin.flush()
        assert child.stdout.readline() == "waiting\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=20)
        assert "KeyboardInterrupt" in err
        assert child.returncode == -signal.SIGINT
    finally:
        child.kill()
        child.wait()
