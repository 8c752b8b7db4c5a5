"""A board server that is frozen (SIGSTOP): Ctrl-C ends the wait of an open
or a write on it at once, not when the wait's time-out runs out."""

from __future__ import annotations

import os
import signal
import socket
import struct
import subprocess
import textwrap
import time

import pytest

from conftest import PYTHON

OPEN = """
import quorvel
print("ready", flush=True)
quorvel.open(sim=True)
"""

WRITE = """
import sys, quorvel
board = quorvel.open(sim=True)
print("ready", flush=True)
sys.stdin.readline()  # the test freezes the server first
board.write("B", 0x11)
"""

# poll and ppoll on x86_64; ppoll on arm64.
POLL_CALLS = {"x86_64": {7, 271}, "aarch64": {73}}


def server_pid() -> int:
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "quorvel-board.sock")
    with socket.socket(socket.AF_UNIX) as probe:
        probe.connect(path)
        credentials = probe.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", credentials)[0]


def waits_in_poll(pid: int) -> bool:
    with open(f"/proc/{pid}/syscall") as calls:
        number = calls.read().split()[0]
    return number.isdigit() and int(number) in POLL_CALLS.get(os.uname().machine, set())


@pytest.mark.parametrize("code", [OPEN, WRITE], ids=["open", "write"])
def test_ctrl_c_ends_a_wait_on_a_frozen_server(quorvel_sim, code):
    server = server_pid()
    frozen_first = code is OPEN
    if frozen_first:
        os.kill(server, signal.SIGSTOP)
    child = subprocess.Popen([PYTHON, "-c", textwrap.dedent(code)], env=dict(os.environ), text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        if not frozen_first:
            os.kill(server, signal.SIGSTOP)
            child.stdin.write("\n")
            child.stdin.flush()
        deadline = time.monotonic() + 20
        while not waits_in_poll(child.pid):
            assert time.monotonic() < deadline, "the child never waited on the server"
            time.sleep(0.001)
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        child.communicate(timeout=20)
        took = time.monotonic() - signalled
        # The server is awaited for 2 s; ending well before is Ctrl-C's doing.
        assert took < 1.0
        assert child.returncode != 0
    finally:
        os.kill(server, signal.SIGCONT)
        child.kill()
        child.wait()
