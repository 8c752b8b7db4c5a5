"""Keeps a test's headless board (``quorvel-board --headless``) and its
private runtime folder for exactly as long as the process that started it.

Run as a script, never imported::

    python3 _sim_keeper.py RUNTIME PROGRAM

Its standard input is a pipe from the starter; the starter never writes to
it.  The system closes the starter's end however the starter ends (its own
close, an exception, SIGTERM, SIGHUP, SIGKILL), so end of input is the one
signal to stop: the keeper then ends the board, removes RUNTIME and exits.
It runs in a session of its own, so that a Ctrl-C or a signal to the
starter's process group does not end it before it has cleaned up; SIGTERM
and SIGHUP sent to the keeper itself clean up the same way.

The board is the keeper's child with a parent-death signal (SIGTERM): were
the keeper itself killed outright, the board still ends.

Standard output carries one line: the board's own "listening on" line, or
"failed: " and what the board said.  Afterwards the board's standard error
is passed on to the keeper's.
"""

from __future__ import annotations

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys

_PR_SET_PDEATHSIG = 1


class _Stop(Exception):
    pass


def _end_with_keeper(keeper: int) -> None:
    # Runs in the board's process between fork and exec (the keeper has one
    # thread, so this is safe).  Should the keeper have died before the signal
    # was armed, the board is not started at all.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    if os.getppid() != keeper:
        os._exit(1)


def _say(stream, text: str) -> None:
    try:
        stream.write(text)
        stream.flush()
    except (BrokenPipeError, OSError):
        pass  # the starter is gone: nobody to tell


def _stop_board(board: subprocess.Popen) -> None:
    if board.poll() is None:
        board.send_signal(signal.SIGTERM)
        # A board a test froze (SIGSTOP) takes its SIGTERM only once it runs again.
        board.send_signal(signal.SIGCONT)
        try:
            board.wait(timeout=30)
        except subprocess.TimeoutExpired:
            board.kill()
            board.wait()


def main(runtime: str, program: str) -> int:
    def stop(_number, _frame):
        raise _Stop()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    keeper = os.getpid()
    board = None
    try:
        board = subprocess.Popen([program, "--headless"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, preexec_fn=lambda: _end_with_keeper(keeper))
        first = board.stdout.readline().decode("utf-8", "replace")
        if "listening on" not in first:
            said = board.stderr.read().decode("utf-8", "replace").strip() if board.poll() is not None else ""
            _say(sys.stdout, f"failed: {first.strip()} {said}\n")
            return 1
        _say(sys.stdout, first)
        # Wait for the starter's end; pass on what the board says meanwhile.
        watched = [sys.stdin.fileno(), board.stderr.fileno()]
        while True:
            ready, _, _ = select.select(watched, [], [])
            if sys.stdin.fileno() in ready and not os.read(sys.stdin.fileno(), 4096):
                return 0
            if board.stderr.fileno() in ready:
                said = os.read(board.stderr.fileno(), 4096)
                if said:
                    _say(sys.stderr, said.decode("utf-8", "replace"))
                else:
                    watched.remove(board.stderr.fileno())  # the board ended; its folder waits for the starter
    except _Stop:
        return 0
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        if board is not None:
            _stop_board(board)
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.stderr.write("usage: _sim_keeper.py RUNTIME PROGRAM\n")
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
