"""A pytest run of the plugin's fixtures that is ended from outside (a CI
time-out's SIGTERM, a closed terminal's SIGHUP, SIGKILL) leaves no headless
board running and no runtime folder behind."""

from __future__ import annotations

import os
import select
import signal
import subprocess
from pathlib import Path
from typing import List

import pytest

from conftest import PYTHON

HOLDING = '''
import os, pathlib, time

def test_holds_its_board(quorvel_sim):
    # Says where its board's folder is, then waits to be ended from outside.
    pathlib.Path(os.environ["QUORVEL_TEST_SAY"]).write_text(os.environ["XDG_RUNTIME_DIR"])
    time.sleep(600)
'''


def _boards_serving(runtime: str) -> List[int]:
    """The quorvel-board processes whose runtime folder is `runtime`."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().split(b"\0")
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue  # gone meanwhile, or not ours
        if command and command[0].endswith(b"quorvel-board") and \
                f"XDG_RUNTIME_DIR={runtime}".encode() in environment:
            found.append(int(entry.name))
    return found


def _parent_of(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("PPid:"):
            return int(line.split()[1])
    raise AssertionError(f"no parent in /proc/{pid}/status")


def _await_end(pid: int, seconds: float) -> bool:
    """True once process `pid` has ended (not necessarily our child)."""
    try:
        handle = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        ready, _, _ = select.select([handle], [], [], seconds)
        return bool(ready)
    finally:
        os.close(handle)


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGHUP, signal.SIGKILL],
                         ids=lambda number: signal.Signals(number).name)
def test_an_ended_run_leaves_no_board_and_no_folder(tmp_path: Path, number: int) -> None:
    (tmp_path / "test_holding.py").write_text(HOLDING)
    scratch = tmp_path / "tmp"  # the plugin's folders are made here, so that only this run's are looked at
    scratch.mkdir()
    said = tmp_path / "said"
    env = dict(os.environ, TMPDIR=str(scratch), QUORVEL_TEST_SAY=str(said))
    env.pop("QUORVEL_SIM_PANEL", None)
    run = subprocess.Popen([PYTHON, "-m", "pytest", "-p", "no:cacheprovider", "-q", "-s", "test_holding.py"],
                           cwd=tmp_path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, start_new_session=True)
    runtime = ""
    try:
        # The test body runs once its board listens; it says so by writing the file.
        for _ in range(600):
            if said.exists() and said.read_text():
                break
            if run.poll() is not None:
                break
            select.select([], [], [], 0.1)
        assert said.exists() and said.read_text(), run.communicate(timeout=60)[0].decode()
        runtime = said.read_text()
        assert runtime.startswith(str(scratch)) and os.path.isdir(runtime)
        boards = _boards_serving(runtime)
        assert len(boards) == 1, f"one headless board for the test: {boards}"
        board = boards[0]
        keeper = _parent_of(board)

        run.send_signal(number)
        run.wait(timeout=60)
        assert run.returncode == -number

        assert _await_end(board, 60), f"the headless board {board} outlived the pytest run"
        assert _await_end(keeper, 60), "whatever started the board outlived the pytest run"
        assert not any(scratch.iterdir()), f"left behind: {sorted(p.name for p in scratch.iterdir())}"
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
        for leftover in _boards_serving(runtime) if runtime else []:
            os.kill(leftover, signal.SIGKILL)  # a board that outlived the run must not outlive this test
