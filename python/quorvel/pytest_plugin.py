"""pytest plugin of the quorvel package: boards as fixtures.

Registered through the ``pytest11`` entry point (installing the package is
enough; from the build tree, ``PYTHONPATH=build/python`` is).

Fixtures
  quorvel_board   an open board for the test: the simulated board by default,
                  real board N with ``--quorvel-board N``.  ``--quorvel-checksum``
                  and ``--quorvel-no-reply`` set its frame options (announced by
                  ``mode()``).  Closed after the test.
  quorvel_sim     the simulated board's outside world for the test (input
                  levels, A/D inputs, the plug, the loopback, faults, the LCD),
                  on a board of the test's own, reset before and after it.

Each test that uses a board records it in pytest's report (as
``record_property`` does: ``quorvel_board`` and ``quorvel_sim``), so
``--junitxml`` gives a station's result file; failing comparisons of port
values read show them in hex.
"""

from __future__ import annotations

import os
from typing import Iterator, List, Optional

import pytest

import quorvel
from quorvel import _core

_PORTS = {"A": 0, "B": 1, "C": 2, "a": 0, "b": 1, "c": 2, 0: 0, 1: 1, 2: 2}
_FAULTS = ("none", "no-reply")


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("quorvel", "Quorvel board")
    group.addoption("--quorvel-board", metavar="N", type=int, default=None,
                    help="run the quorvel_board tests on real board N instead of the simulated board")
    group.addoption("--quorvel-checksum", action="store_true", default=False,
                    help="quorvel_board frames carry a checksum (announced by mode())")
    group.addoption("--quorvel-no-reply", action="store_true", default=False,
                    help="quorvel_board's PD, PO, MD and LD wait for no reply (announced by mode())")


def pytest_report_header(config: pytest.Config) -> str:
    board = config.getoption("--quorvel-board")
    where = "the simulated board" if board is None else f"board {board}"
    return f"quorvel {quorvel.__version__}: quorvel_board on {where}"


class SimulatedWorld:
    """The simulated board's outside world, as a test drives it.

    Ports are 'A', 'B' or 'C' (or 0-2).  Every change holds until the test
    ends; the board is powered on afresh for the next test.
    """

    def __init__(self, control: "_core.SimControl") -> None:
        self._control = control

    def set_input(self, port: str, levels: int) -> None:
        """Levels driven from outside on a port's input lines (B and C only
        with the loopback plug off)."""
        self._control.set_input(_port(port), levels)

    def set_adc(self, channel: int, value: int) -> None:
        """The value (0-1023) A/D channel 0-7 converts."""
        self._control.set_adc(channel, value)

    def plug(self, plugged: bool) -> None:
        """Unplugs the board (False) or plugs it back in (True, powered on afresh)."""
        self._control.set_plugged(bool(plugged))

    def loopback(self, wired: bool) -> None:
        """Fits (True) or removes (False) the B-C loopback plug."""
        self._control.set_loopback(bool(wired))

    def hold(self, port: str, mask: int, levels: int) -> None:
        """Holds the lines of ``mask`` at ``levels`` from outside (a stuck or
        shorted line), whatever drives them."""
        self._control.hold_lines(_port(port), mask, levels)

    def fault(self, fault: str) -> None:
        """Provokes a fault: 'no-reply' (the board answers nothing); 'none'
        ends it."""
        if fault not in _FAULTS:
            raise ValueError(f"fault must be one of {', '.join(_FAULTS)}, not {fault!r}")
        self._control.set_silent(fault == "no-reply")

    def lcd_lines(self) -> List[str]:
        """The LCD's four lines of 20 characters, as text."""
        return [_core.lcd_text(self._control.lcd_line(line)) for line in range(4)]

    def reset(self) -> None:
        """Power-on board, plugged in, default outside world, no fault."""
        self._control.reset()


def _port(port: object) -> int:
    try:
        return _PORTS[port]  # type: ignore[index]
    except (KeyError, TypeError):
        raise ValueError(f"port must be 'A', 'B' or 'C' (or 0-2), not {port!r}") from None


def _record(request: pytest.FixtureRequest, name: str, value: str) -> None:
    # What record_property does, without its warning under the junitxml
    # family xunit2: the JUnit report still carries the property per test.
    request.node.user_properties.append((name, value))


@pytest.fixture
def quorvel_sim(monkeypatch: pytest.MonkeyPatch, request: pytest.FixtureRequest) -> Iterator[SimulatedWorld]:
    """The simulated board's outside world for this test, on a board of its own."""
    # The test's board is the one in this process, never a panel the person
    # at the desk has open.
    monkeypatch.setenv("QUORVEL_SIM_PANEL", "0")
    library = quorvel._library(True)
    world = SimulatedWorld(_core.SimControl(library))
    world.reset()
    _record(request, "quorvel_sim", "in-process simulated board")
    yield world
    world.reset()


@pytest.fixture
def quorvel_board(request: pytest.FixtureRequest) -> Iterator[quorvel.Board]:
    """An open board for the test: the simulated board unless --quorvel-board N."""
    config = request.config
    instance: Optional[int] = config.getoption("--quorvel-board")
    sim = instance is None
    if sim and "quorvel_sim" not in request.fixturenames:
        os.environ.setdefault("QUORVEL_SIM_PANEL", "0")
    if sim:
        # A test that drives the outside world shares its board.
        if "quorvel_sim" in request.fixturenames:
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
