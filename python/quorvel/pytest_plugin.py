"""pytest plugin of the quorvel package: boards as fixtures.

Registered through the ``pytest11`` entry point (installing the package is
enough; from the build tree, ``PYTHONPATH=build/python`` is).

Fixtures
  quorvel_board   an open board for the test: the simulated board by default
                  (the headless board of quorvel_sim), real board N with
                  ``--quorvel-board N``.  ``--quorvel-checksum``
                  and ``--quorvel-no-reply`` set its frame options (announced by
                  ``mode()``).  Closed after the test.
  quorvel_sim     the simulated board's outside world for the test (input
                  levels, A/D inputs, the plug, the loopback, faults, the LCD),
                  on a headless board of the test's own (quorvel-board
                  --headless), started for the test and ended after it.

Each test that uses a board records it in pytest's report (as
``record_property`` does: ``quorvel_board`` and ``quorvel_sim``), so
``--junitxml`` gives a station's result file; failing comparisons of port
values read show them in hex.
"""

from __future__ import annotations

import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
from typing import Any, Dict, Iterator, List, Optional, Union

import pytest

import quorvel
from quorvel import _byte, _core, _port  # the package's own checks of a port and a byte

Port = Union[str, int]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("quorvel", "Quorvel board")
    group.addoption("--quorvel-board", metavar="N", type=int, default=None,
                    help="run the quorvel_board tests on real board N instead of the simulated board")
    group.addoption("--quorvel-checksum", action="store_true", default=False,
                    help="quorvel_board frames carry a checksum (announced by mode())")
    group.addoption("--quorvel-no-reply", action="store_true", default=False,
                    help="quorvel_board's PD, PO, MD and LD wait for no reply (announced by mode())")


def pytest_configure(config: pytest.Config) -> None:
    # The simulated library decides once, when it loads, whether it may serve
    # a board from outside; the fixtures' boards are headless boards of their
    # own, so it must, whatever QUORVEL_SIM_PANEL said for other programs.
    os.environ.pop("QUORVEL_SIM_PANEL", None)


def pytest_report_header(config: pytest.Config) -> str:
    board = config.getoption("--quorvel-board")
    where = "the simulated board" if board is None else f"board {board}"
    return f"quorvel {quorvel.__version__}: quorvel_board on {where}"


class SimulatedWorld:
    """The simulated board's outside world, as a test drives it: a headless
    board (``quorvel-board --headless``) of the test's own, in a private
    runtime folder, driven by ``quorvel-board set`` and read by
    ``quorvel-board state``.  Boards opened with ``sim=True`` during the test
    are this board.  Ports are 'A', 'B' or 'C' (or 0-2).
    """

    def __init__(self, program: str, runtime: str) -> None:
        self._program = program
        self._runtime = runtime
        self._env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QUORVEL_SIM_QUIET="1")
        self._env.pop("QUORVEL_SIM_PANEL", None)
        self._server: Optional[subprocess.Popen] = None

    def start(self) -> None:
        # The board runs under a keeper (_sim_keeper.py) that ends it and
        # removes its runtime folder when this process ends, however it ends:
        # the keeper's input is a pipe whose end here only the system closes.
        keeper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_sim_keeper.py")
        self._server = subprocess.Popen([sys.executable, keeper, self._runtime, self._program], env=self._env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                        start_new_session=True)
        # Its first line says the board listens; a generous bound only for a
        # board that never starts.
        ready, _, _ = select.select([self._server.stdout], [], [], 60)
        line = self._server.stdout.readline() if ready else ""
        if "listening on" not in line:
            self.stop()
            raise RuntimeError(f"the headless board did not start: {line.strip()}")

    def stop(self) -> None:
        if self._server is None:
            return
        # End of the keeper's input: it ends the board and removes the folder.
        if self._server.stdin:
            self._server.stdin.close()
        try:
            self._server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self._server.kill()
            self._server.wait()
        if self._server.stdout:
            self._server.stdout.close()
        self._server = None

    def _run(self, *args: str) -> str:
        result = subprocess.run([self._program, *args], env=self._env, capture_output=True, text=True, timeout=60)
        if result.returncode == 2:
            raise ValueError(result.stderr.strip())
        if result.returncode != 0:
            raise RuntimeError(f"quorvel-board {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def set_input(self, port: Port, levels: int) -> None:
        """Levels driven from outside on a port's input lines (B and C only
        with the loopback plug off)."""
        self._run("set", "input", f"{'ABC'[_port(port)]}={_byte(levels, 'levels'):02X}")

    def set_adc(self, channel: int, value: int) -> None:
        """The value (0-1023) A/D channel 0-7 converts."""
        if not (isinstance(channel, int) and isinstance(value, int)) or isinstance(channel, bool):
            raise ValueError("set_adc takes a channel 0-7 and a value 0-1023")
        self._run("set", "adc", f"{channel}={value}")

    def plug(self, plugged: bool) -> None:
        """Unplugs the board (False) or plugs it back in (True, powered on afresh)."""
        self._run("set", "plug", "on" if plugged else "off")

    def loopback(self, wired: bool) -> None:
        """Fits (True) or removes (False) the B-C loopback plug."""
        self._run("set", "loopback", "on" if wired else "off")

    def fault(self, faults: str) -> None:
        """Provokes faults, comma-separated, as ``quorvel-board set fault``
        takes them (its usage lists the simulated board's fault table);
        'none' ends them."""
        self._run("set", "fault", faults)

    def state(self) -> Dict[str, Any]:
        """The board as it stands: mode, options, ports, A/D inputs, faults, LCD."""
        return json.loads(self._run("state", "--format", "json"))

    def lcd_lines(self) -> List[str]:
        """The LCD's four lines of 20 characters, as text."""
        return list(self.state()["lcd"])


def _record(request: pytest.FixtureRequest, name: str, value: str) -> None:
    # What record_property does, without its warning under the junitxml
    # family xunit2: the JUnit report still carries the property per test.
    request.node.user_properties.append((name, value))


@pytest.fixture
def quorvel_sim(monkeypatch: pytest.MonkeyPatch, request: pytest.FixtureRequest) -> Iterator[SimulatedWorld]:
    """The simulated board's outside world for this test, on a headless board of its own."""
    runtime = tempfile.mkdtemp(prefix="quorvel-sim-")  # mode 0700, short enough for a socket's path
    program = _core.board_program(os.path.realpath(_core.__file__))
    world = SimulatedWorld(program, runtime)
    world.start()
    # This process's simulated boards are the headless one for the test.
    monkeypatch.setenv("XDG_RUNTIME_DIR", runtime)
    monkeypatch.delenv("QUORVEL_SIM_PANEL", raising=False)
    _record(request, "quorvel_sim", "headless simulated board 0")
    try:
        yield world
    finally:
        world.stop()
        shutil.rmtree(runtime, ignore_errors=True)


@pytest.fixture
def quorvel_board(request: pytest.FixtureRequest) -> Iterator[quorvel.Board]:
    """An open board for the test: the simulated board unless --quorvel-board N."""
    config = request.config
    instance: Optional[int] = config.getoption("--quorvel-board")
    sim = instance is None
    if sim:
        # The simulated board is the test's own headless board (the one
        # quorvel_sim drives when the test asks for it too): every test
        # starts from a board at power-on, whatever ran before.
        request.getfixturevalue("quorvel_sim")
    board = quorvel.open(instance or 0, sim=sim, checksum=config.getoption("--quorvel-checksum"),
                         no_reply=config.getoption("--quorvel-no-reply"))
    _record(request, "quorvel_board", f"{'simulated board' if sim else 'board'} {board.instance}")
    try:
        yield board
    finally:
        board.close()


def pytest_assertrepr_compare(op: str, left: object, right: object) -> Optional[List[str]]:
    """A port value read from a board, compared with a number, reads in hex
    and bit by bit."""
    if op != "==" or not (isinstance(left, quorvel.PortValue) or isinstance(right, quorvel.PortValue)):
        return None
    if not (isinstance(left, int) and isinstance(right, int) and 0 <= left <= 0xFF and 0 <= right <= 0xFF):
        return None
    return [f"0x{left:02X} == 0x{right:02X}",
            f"read     {left:08b} (0x{left:02X})",
            f"expected {right:08b} (0x{right:02X})",
            f"differs  {left ^ right:08b} (0x{left ^ right:02X})"]
