"""Replies stay in step with their frames: a reply that comes after its wait
timed out or was interrupted is never the answer to the next read, and an
error a frame sent without waiting was answered with is a BoardError naming
that frame."""

from __future__ import annotations

import os
import signal
import subprocess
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


def test_a_reply_to_an_interrupted_wait_is_not_the_next_reads_answer(quorvel_sim):
    quorvel_sim.set_input("A", 0x11)
    quorvel_sim.fault("delay:1000")
    child = subprocess.Popen([PYTHON, "-c", textwrap.dedent(INTERRUPTED)], env=dict(os.environ), text=True,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert child.stdout.readline() == "waiting\n", child.stderr.read()
        time.sleep(0.3)  # the read's frame is written by then; its reply is 1 s away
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
