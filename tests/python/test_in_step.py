"""Replies stay in step with their frames: a reply that comes after its wait
timed out or was interrupted is never the answer to the next read, and an
error a frame sent without waiting was answered with is a BoardError naming
that frame."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import tempfile
import textwrap
import time

import pytest

import quorvel
from conftest import PYTHON


def test_a_reply_later_than_the_time_out_is_not_the_next_reads_answer(quorvel_sim):
    quorvel_sim.set_input("A", 0x11)
    with quorvel.open(sim=True, timeout_ms=100) as board:
        quorvel_sim.fault("delay:150")
        for _ in range(3):
            with pytest.raises(quorvel.NoReply):
                board.read("A")
        quorvel_sim.set_input("A", 0x22)
        quorvel_sim.fault("none")
        assert [board.read("A") for _ in range(3)] == [0x22] * 3


def test_a_late_reply_is_never_a_later_reads_value(quorvel_sim):
    # 450 ms late against a wait of 200 ms, A changed before every read.
    quorvel_sim.set_input("A", 0x00)
    quorvel_sim.fault("delay:450")
    with quorvel.open(sim=True, timeout_ms=200) as board:
        with pytest.raises(quorvel.NoReply):
            board.read("A")
        for value in (0x01, 0x02, 0x03):
            quorvel_sim.set_input("A", value)
            try:
                assert board.read("A") == value
            except quorvel.NoReply:
                pass  # a failure is right; the value of the read before never is
        quorvel_sim.fault("none")
        # The replies still on their way may cost one more read; then every
        # read is answered, with the value it read.
        outcomes = []
        for value in (0x04, 0x05, 0x06, 0x07):
            quorvel_sim.set_input("A", value)
            try:
                outcomes.append(board.read("A") == value)
            except quorvel.NoReply:
                outcomes.append("NoReply")
        assert outcomes[1:] == [True] * 3, outcomes
        assert outcomes[0] in (True, "NoReply"), outcomes


INTERRUPTED = """
import sys, quorvel
board = quorvel.open(sim=True, timeout_ms=60_000)
print("waiting", flush=True)
try:
    board.read("A")
    print("read without a reply?", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
sys.stdin.readline()  # the test changes A and ends the delay
print("read", hex(board.read("A")), flush=True)
"""


@pytest.mark.parametrize("delay_ms", [1000, 1500, 4000])
def test_a_reply_to_an_interrupted_wait_is_not_the_next_reads_answer(quorvel_sim, delay_ms):
    quorvel_sim.set_input("A", 0x11)
    quorvel_sim.fault(f"delay:{delay_ms}")
    child = subprocess.Popen([PYTHON, "-c", textwrap.dedent(INTERRUPTED)], env=dict(os.environ), text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert child.stdout.readline() == "waiting\n", child.stderr.read()
        time.sleep(0.3)  # the read's frame is written by then; its reply is a second or more away
        child.send_signal(signal.SIGINT)
        assert child.stdout.readline() == "interrupted\n", child.stderr.read()
        quorvel_sim.set_input("A", 0x22)
        quorvel_sim.fault("none")
        child.stdin.write("\n")
        child.stdin.flush()
        out, err = child.communicate(timeout=60)
        assert out == "read 0x22\n", err
    finally:
        child.kill()
        child.wait()


def test_an_error_left_behind_by_a_frame_sent_without_waiting_is_a_board_error(quorvel_sim):
    with quorvel.open(sim=True, no_reply=True) as board:
        quorvel_sim.fault("error:03")
        board.write("B", 0x11)  # refused with ER03, which nobody waited for
        with pytest.raises(quorvel.BoardError, match=r"ER03 to \"PO0111\"") as raised:
            board.read("A")
        assert raised.value.code == 3
        # The link is in step again: the next read is answered.
        assert board.read("A") == 0xFF
        assert quorvel_sim.state()["ports"]["B"]["latch"] == "00"


RACK = """
import json, sys, threading, quorvel
boards = [quorvel.open(i, sim=True, timeout_ms=100) for i in range(4)]
def phase():
    seen = {}
    def work(board):
        outcomes = []
        for step in range(12):
            try:
                outcomes.append(hex(board.read("AC"[step % 2])))
            except quorvel.Error as error:
                outcomes.append(type(error).__name__)
        seen[board.instance] = sorted(set(outcomes))
    threads = [threading.Thread(target=work, args=(board,)) for board in boards]
    for t in threads: t.start()
    for t in threads: t.join()
    print(json.dumps(seen, sort_keys=True), flush=True)
phase()
sys.stdin.readline()  # the test ends board 1's delay
phase()
"""


def test_a_late_board_of_a_rack_keeps_in_step_and_catches_up_once_it_answers_in_time():
    # Boards 0, 2 and 3 in this process; board 1 on a headless board of its
    # own, answering 130 ms late against a wait of 100 ms.
    from quorvel import _core
    program = _core.board_program(os.path.realpath(_core.__file__))
    runtime = tempfile.mkdtemp(prefix="quorvel-rack-")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QUORVEL_SIM_BOARDS="4", QUORVEL_SIM_QUIET="1")
    env.pop("QUORVEL_SIM_PANEL", None)
    server = subprocess.Popen([program, "--headless", "--instance", "1"], env=env, text=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    child = None
    try:
        assert "listening on" in server.stdout.readline()
        late = subprocess.run([program, "--instance", "1", "set", "fault", "delay:130"], env=env,
                              capture_output=True, text=True, timeout=60)
        assert late.returncode == 0, late.stderr
        child = subprocess.Popen([PYTHON, "-c", textwrap.dedent(RACK)], env=env, text=True,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        in_time = ["0xff"]
        first = child.stdout.readline()
        if json.loads(first or "null") != {"0": in_time, "1": ["NoReply"], "2": in_time, "3": in_time}:
            child.kill()
            pytest.fail(f"while board 1 is late: {first.strip()} {child.communicate()[1]}")
        cleared = subprocess.run([program, "--instance", "1", "set", "fault", "none"], env=env,
                                 capture_output=True, text=True, timeout=60)
        assert cleared.returncode == 0, cleared.stderr
        child.stdin.write("\n")
        child.stdin.flush()
        out, err = child.communicate(timeout=60)
        assert json.loads(out or "null") == {"0": in_time, "1": in_time, "2": in_time, "3": in_time}, err
    finally:
        for process in (child, server):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(timeout=30)
        shutil.rmtree(runtime, ignore_errors=True)
