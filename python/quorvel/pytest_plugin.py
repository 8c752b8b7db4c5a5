"""pytest plugin of the quorvel package: boards as fixtures.

Registered through the ``pytest11`` entry point (installing the package is
enough; from the build tree, ``PYTHONPATH=build/python`` is).

Fixtures
  quorvel_board   an open board for the test: the simulated board by default
                  (the headless board of quorvel_sim), real board N, or the
                  one plugged in at a location, with ``--quorvel-board N``
                  or ``--quorvel-board 1-1.4``.  ``--quorvel-checksum``
                  and ``--quorvel-no-reply`` set its frame options (announced by
                  ``mode()``).  Closed after the test.
  quorvel_sim     the simulated board's outside world for the test (input
                  levels, A/D inputs, the plug, the loopback, faults, the LCD),
                  on a headless board of the test's own (quorvel-board
                  --headless), started for the test and ended after it.

  quorvel_measure a function ``quorvel_measure(name, value, low=None,
                  high=None, units=None)`` that records a named measurement,
                  its units and its limits in the JUnit report (suite
                  properties ``NODEID NAME``, ``NODEID NAME.low``, ``.high``,
                  ``.unit``) and fails the test when the value is outside them.

Each test that uses a board records where it is plugged in ('sim-0',
'1-1.4') in pytest's report (suite property ``NODEID quorvel_board``), so
``--junitxml`` gives a station's result file that the engines' published
schema accepts (it has no properties inside a testcase); ``--quorvel-unit``,
``--quorvel-station`` and ``--quorvel-tag`` name the unit under test, the
station and the tags in it (suite properties ``unit``, ``station``,
``tag.KEY``, as quorvel's report names them, with the test program:
``program`` and ``revision``). Failing comparisons of port values read show
them in hex.

The station's setup is quorvel's: its file (``--quorvel-config``, default
``$XDG_CONFIG_HOME/quorvel/quorvel.toml``, read by the tool's own reader)
gives ``station``, ``tag`` and ``results``; the command line wins, and
``$QUORVEL_RESULTS`` wins over the file. ``--quorvel-results URL`` records
the session in the results store ``quorvel`` records into (``sqlite:PATH``,
``postgresql://...``, ``none``; with ``--quorvel-unit`` and no store named,
the station's own file, as quorvel): one run per session for the unit, of
the test program ``--quorvel-program`` and ``--quorvel-revision`` name
(default: the test files' names, and ``sha256:`` with the start of a hash of
their names and contents, kept whole with the run), each test a step named by
its node id, each measurement a step ``NODEID NAME`` with its units and limits. A store out of reach
keeps the run in the station's spool, as ``quorvel`` does.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import math
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

import pytest

import quorvel
from quorvel import _byte, _core, _port, _port_letter  # the package's own checks of a port and a byte

# The names steps are stored with: the outcome table the tool and the store read.
_OUTCOME = {name: name for name in (row["name"] for row in _core.outcomes())}
_OK, _FAILED, _ERROR = _OUTCOME["ok"], _OUTCOME["expectation-failed"], _OUTCOME["error"]
_SKIPPED, _MEASUREMENT_FAILED = _OUTCOME["skipped"], _OUTCOME["measurement-failed"]

Port = Union[str, int]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("quorvel", "Quorvel board")
    group.addoption("--quorvel-board", metavar="N|LOCATION", type=_board_choice, default=None,
                    help="run the quorvel_board tests on real board N, or the one plugged in at LOCATION "
                         "(a USB port path such as 1-1.4, as `quorvel list` shows), instead of the simulated board")
    group.addoption("--quorvel-checksum", action="store_true", default=False,
                    help="quorvel_board frames carry a checksum (announced by mode())")
    group.addoption("--quorvel-no-reply", action="store_true", default=False,
                    help="quorvel_board's PD, PO, MD and LD wait for no reply (announced by mode())")
    group.addoption("--quorvel-unit", metavar="SERIAL", default=None,
                    help="the serial of the unit under test, in the JUnit report and the recorded run")
    group.addoption("--quorvel-station", metavar="NAME", default=None,
                    help="this station's name in the JUnit report and the recorded run (default: the station "
                         "file's, else the host name)")
    group.addoption("--quorvel-tag", metavar="KEY=VALUE", action="append", default=None,
                    help="recorded with the run and in the JUnit report (operator, fixture, lot; repeat for more; "
                         "replaces the station file's tags)")
    group.addoption("--quorvel-results", metavar="URL", default=None,
                    help="record the session in the results store: sqlite:PATH, postgresql://... or none "
                         "(default: $QUORVEL_RESULTS, else the station file's; with --quorvel-unit, else the "
                         "station's own file, as quorvel)")
    group.addoption("--quorvel-program", metavar="NAME", default=None,
                    help="the test program the session is, in the recorded run and the JUnit report (default: "
                         "the test files' names)")
    group.addoption("--quorvel-revision", metavar="REV", default=None,
                    help="the program's revision (default: sha256: and the start of a hash of the test files' "
                         "names and contents)")
    group.addoption("--quorvel-config", metavar="FILE", default=None,
                    help="the station's defaults (station, tag, results), as quorvel --config reads them (default: "
                         "$XDG_CONFIG_HOME/quorvel/quorvel.toml when present)")


class _Station:
    """The station's setup, as quorvel has it: the command line first, then
    the environment (QUORVEL_RESULTS), then the station's file (read by the
    tool's own reader), then the same defaults."""

    def __init__(self, config: pytest.Config) -> None:
        given = config.getoption("--quorvel-config")
        path = given or _core.default_config_path()
        try:
            _found, items = _core.read_station_file(path, given is not None)
        except ValueError as error:
            raise pytest.UsageError(f"--quorvel-config: {error}") from None
        settings: Dict[str, List[str]] = {}
        for key, values in items:
            try:
                settings[key.decode("utf-8")] = [value.decode("utf-8") for value in values]
            except UnicodeDecodeError:
                raise pytest.UsageError(f"{path}: the value of {key.decode('utf-8', 'replace')!r} is not "
                                        "UTF-8") from None
        # The tool's other options may be set there too; the plugin takes what is its.
        self.config_file = path
        self.from_file = bool(settings.get("station") or settings.get("tag"))
        self.unit: Optional[str] = config.getoption("--quorvel-unit")
        self.station: str = config.getoption("--quorvel-station") or next(iter(settings.get("station", [])), "") \
            or _core.host_name()
        tags = config.getoption("--quorvel-tag")
        tag_source = "--quorvel-tag" if tags is not None else f"{path}: tag"
        self.tags: List[Tuple[str, str]] = []
        for tag in tags if tags is not None else settings.get("tag", []):
            key, equals, value = tag.partition("=")
            if not equals or not key:
                raise pytest.UsageError(f"{tag_source}: {tag!r} is not KEY=VALUE")
            if any(key == known for known, _ in self.tags):
                raise pytest.UsageError(f"{tag_source}: the key {key!r} is given twice")
            self.tags.append((key, value))
        # The same rule as the tool's, on the bytes as given.
        problem = _core.tags_problem([(_as_given(key), _as_given(value)) for key, value in self.tags])
        if problem is not None:
            raise pytest.UsageError(f"{tag_source}: {problem}")
        problem = _core.run_name_problem("station", _as_given(self.station))
        if problem is not None:
            raise pytest.UsageError(f"station: {problem}")
        url = config.getoption("--quorvel-results") or os.environ.get("QUORVEL_RESULTS") or \
            next(iter(settings.get("results", [])), "")
        if not url:
            # As quorvel: a named unit's runs go to the station's own store.
            url = _core.default_store_url() if self.unit is not None else "none"
        problem = _core.store_url_problem(url)
        if problem is not None:
            raise pytest.UsageError(f"--quorvel-results: {problem}")
        self.results = url


_STATION = pytest.StashKey[_Station]()


def _as_given(text: str) -> bytes:
    """The bytes a command-line text was given as: Python carries bytes that
    are not UTF-8 as surrogate escapes; any other lone surrogate is encoded
    as it stands (and refused as not UTF-8)."""
    try:
        return text.encode("utf-8", "surrogateescape")
    except UnicodeEncodeError:
        return text.encode("utf-8", "surrogatepass")


def pytest_configure(config: pytest.Config) -> None:
    # The simulated library decides once, when it loads, whether it may serve
    # a board from outside; the fixtures' boards are headless boards of their
    # own, so it must, whatever QUORVEL_SIM_PANEL said for other programs.
    os.environ.pop("QUORVEL_SIM_PANEL", None)
    # The run's names are checked before any test runs, as quorvel checks
    # them: a run a store would refuse is never made.
    for option, kind in (("--quorvel-unit", "unit"), ("--quorvel-station", "station"),
                         ("--quorvel-program", "program"), ("--quorvel-revision", "revision")):
        value = config.getoption(option)
        if value is not None:
            problem = _core.run_name_problem(kind, _as_given(value))
            if problem is not None:
                raise pytest.UsageError(f"{option}: {problem}")
    station = _Station(config)
    config.stash[_STATION] = station
    board = config.getoption("--quorvel-board")
    if board is not None:
        # Real boards need the USB library: without it every test would fail
        # alike, so the session ends here with the cause, once.
        try:
            quorvel.boards()
        except quorvel.NoBoard as error:
            raise pytest.UsageError(f"--quorvel-board {board}: {error}") from None
    if station.results != "none" and not hasattr(config, "workerinput"):
        config.pluginmanager.register(_SessionRecording(config, station.results), "quorvel_session_recording")


# A program's name holds at most this many characters (the store's bound);
# past it, the files are counted.
_PROGRAM_MAX = 200


class _Program:
    """The test program a session is: its name and revision as given, else
    the test files' names (relative to the root folder, in order) and
    ``sha256:`` with the first 12 digits of the SHA-256 of their names and
    contents; that hash whole in the record."""

    def __init__(self, config: pytest.Config, items: List[pytest.Item]) -> None:
        root = Path(str(config.rootpath))
        files = sorted({Path(str(item.path)) for item in items})
        names = []
        digest = hashlib.sha256()
        for path in files:
            try:
                name = str(path.relative_to(root))
            except ValueError:
                name = str(path)
            names.append(name)
            digest.update(name.encode("utf-8", "surrogateescape") + b"\0")
            try:
                digest.update(path.read_bytes())
            except OSError:
                pass  # a test file gone since collection: its name still counts
            digest.update(b"\0")
        listed = ""
        for count, name in enumerate(names):
            room = _PROGRAM_MAX - len(f" +{len(names)} more")
            if len(listed) + 1 + len(name) > room:
                # The first name cut to fit; after it, the files not named are counted.
                listed = f"{listed} +{len(names) - count} more" if count else name[:room - 1] + "…"
                break
            listed += (" " if listed else "") + name
        self.sha256 = digest.hexdigest()
        self.name: str = config.getoption("--quorvel-program") or listed or "-"
        self.revision: str = config.getoption("--quorvel-revision") or f"sha256:{self.sha256[:12]}"


_PROGRAM = pytest.StashKey[_Program]()


def pytest_collection_finish(session: pytest.Session) -> None:
    session.config.stash[_PROGRAM] = _Program(session.config, session.items)


def _program_of(config: pytest.Config) -> _Program:
    program = config.stash.get(_PROGRAM, None)
    return program if program is not None else _Program(config, [])


def pytest_report_header(config: pytest.Config) -> str:
    board = config.getoption("--quorvel-board")
    where = "the simulated board" if board is None else f"board {board}"
    return f"quorvel {quorvel.__version__}: quorvel_board on {where}"


def _location(config: pytest.Config) -> str:
    """Where the session's board is plugged in, as quorvel names it ('sim-0',
    '1-1.4'): the board the tests opened, else the place asked for; empty
    when neither says."""
    opened = config.stash.get(_OPENED_AT, None)
    if opened is not None:
        return opened
    board = config.getoption("--quorvel-board")
    return board if isinstance(board, str) else ""


def _short_reason(longrepr: object) -> str:
    """Why a test failed or was skipped, in one line."""
    crash = getattr(longrepr, "reprcrash", None)
    if crash is not None:
        return crash.message.strip().splitlines()[0] if crash.message.strip() else ""
    if isinstance(longrepr, tuple) and len(longrepr) == 3:  # a skip: (path, line, reason)
        return str(longrepr[2])
    text = str(longrepr or "").strip()
    return text.splitlines()[-1] if text else ""


class _SessionRecording:
    """The session as one run of the unit in the results store: each test a
    step (in the order they end), each measurement a step with its limits,
    written whole when the session ends."""

    def __init__(self, config: pytest.Config, url: str) -> None:
        self._config = config
        self._url = url
        self._started = time.time()
        self._steps: List[_core.StepRecord] = []
        self._failed = False
        self._errors = False

    def add_step(self, **fields: Any) -> None:
        """A step of the run: the core's step record, numbered in the order the steps end."""
        self._steps.append(_core.StepRecord(line=len(self._steps) + 1, **fields))

    @pytest.hookimpl(trylast=True)
    def pytest_runtest_logreport(self, report: pytest.TestReport) -> None:
        # One step per test: its call's outcome, or the setup's or
        # teardown's when that is what failed (or skipped) it.
        if report.when == "teardown" and report.failed:
            # A test that ran is one step: its teardown's failure becomes that
            # step's (unless the test had already failed).
            ran = [step for step in self._steps if step.command == report.nodeid]
            if ran:
                self._errors = True
                if ran[-1].outcome == _OK:
                    ran[-1].value, ran[-1].outcome = "error", _ERROR
                    ran[-1].detail = _short_reason(report.longrepr)
                return
        if report.when == "call" or (report.when == "setup" and not report.passed) or \
                (report.when == "teardown" and report.failed):
            if report.passed:
                status = _OK
            elif report.skipped:
                status = _SKIPPED
            elif report.when == "call":
                # A test failed by its measurement fails once, as that
                # measurement's step: its own step says so, and the summary
                # of the store's failing steps leaves it out.
                # Its measurements are the steps added last.
                measured = False
                for step in reversed(self._steps):
                    if not step.command.startswith(report.nodeid + " "):
                        break
                    measured = measured or step.outcome == _FAILED
                status = _MEASUREMENT_FAILED if measured else _FAILED
                self._failed = True
            else:
                status = _ERROR
                self._errors = True
            detail = "" if report.passed else _short_reason(report.longrepr)
            ended = time.time()
            self.add_step(name=report.nodeid, command=report.nodeid, value=report.outcome, outcome=status, detail=detail,
                          started=ended - report.duration, ended=ended)

    def pytest_collectreport(self, report: pytest.CollectReport) -> None:
        if report.failed:
            self._errors = True
            now = time.time()
            self.add_step(name=report.nodeid or "collection", command=report.nodeid or "collection", value="error",
                          outcome=_ERROR, detail=_short_reason(report.longrepr), started=now, ended=now)

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self, session: pytest.Session, exitstatus: int) -> None:
        if exitstatus == pytest.ExitCode.INTERRUPTED:
            result = "interrupted"
        elif self._errors or exitstatus not in (pytest.ExitCode.OK, pytest.ExitCode.TESTS_FAILED,
                                                pytest.ExitCode.NO_TESTS_COLLECTED):
            result = "error"
        elif self._failed or exitstatus == pytest.ExitCode.TESTS_FAILED:
            result = "fail"
        else:
            result = "pass"
        board = self._config.getoption("--quorvel-board")
        station = self._config.stash[_STATION]
        run = {
            "unit": station.unit or "",
            "station": station.station,
            "tags": station.tags,
            "location": _location(self._config),
            "started": self._started,
            "ended": time.time(),
            "result": result,
            "exit_status": int(exitstatus),
            "tool_version": f"quorvel pytest plugin {quorvel.__version__}",
            "library": "libmpusbapi.so (simulated)" if board is None else "libmpusbapi.so",
            "program": _program_of(self._config).name,
            "revision": _program_of(self._config).revision,
            "script_sha256": _program_of(self._config).sha256,
            "steps": self._steps,
        }
        _stored, messages = _core.record_run(self._url, run)
        for message in messages:
            sys.stderr.write(f"quorvel: {message}\n")


@pytest.fixture(scope="session", autouse=True)
def _quorvel_station_properties(request: pytest.FixtureRequest,
                                record_testsuite_property: Callable[[str, object], None]) -> None:
    """The unit under test, the station and the tags, as the JUnit report's
    suite properties (as quorvel's report names them), when any is named."""
    config = request.config
    station = config.stash[_STATION]
    if station.unit is None and config.getoption("--quorvel-station") is None and not station.tags and \
            not station.from_file:
        return
    if station.unit is not None:
        record_testsuite_property("unit", station.unit)
    record_testsuite_property("station", station.station)
    program = _program_of(config)
    record_testsuite_property("program", program.name)
    record_testsuite_property("revision", program.revision)
    for key, value in station.tags:
        record_testsuite_property(f"tag.{key}", value)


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
        self._run("set", "input", f"{_port_letter(_port(port))}={_byte(levels, 'levels'):02X}")

    def set_adc(self, channel: int, value: int) -> None:
        """The value (0 up to quorvel._core.AD_MAXIMUM, 1023) an A/D channel converts."""
        if not (isinstance(channel, int) and isinstance(value, int)) or isinstance(channel, bool):
            raise ValueError(f"set_adc takes a channel 0-{_core.AD_CHANNELS - 1} and a value 0-{_core.AD_MAXIMUM}")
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


def _board_choice(text: str) -> Union[int, str]:
    """--quorvel-board: an instance number, or a location."""
    if text.isdigit() and text.isascii() and int(text) <= 255:
        return int(text)
    if _core.is_location(text):
        return text
    raise argparse.ArgumentTypeError(f"{text!r} is not a board number (0-255) or a location such as 1-1.4")


def _record(request: pytest.FixtureRequest, name: str, value: str) -> None:
    """A fact of the test in the JUnit report, as a property of the suite
    named after the test ("NODEID NAME"): the published schema that CI
    importers validate against has no properties inside a testcase."""
    request.getfixturevalue("record_testsuite_property")(f"{request.node.nodeid} {name}", value)


# Where the session's board is plugged in, once a test opened it.
_OPENED_AT = pytest.StashKey[str]()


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
    _record(request, "quorvel_sim", "sim-0 (headless)")
    try:
        yield world
    finally:
        world.stop()
        shutil.rmtree(runtime, ignore_errors=True)


@pytest.fixture
def quorvel_board(request: pytest.FixtureRequest) -> Iterator[quorvel.Board]:
    """An open board for the test: the simulated board unless --quorvel-board N."""
    config = request.config
    chosen: Union[int, str, None] = config.getoption("--quorvel-board")
    sim = chosen is None
    if sim:
        # The simulated board is the test's own headless board (the one
        # quorvel_sim drives when the test asks for it too): every test
        # starts from a board at power-on, whatever ran before.
        request.getfixturevalue("quorvel_sim")
    place = {"location": chosen} if isinstance(chosen, str) else {"instance": chosen or 0}
    board = quorvel.open(sim=sim, checksum=config.getoption("--quorvel-checksum"),
                         no_reply=config.getoption("--quorvel-no-reply"), **place)
    where = board.location or ""
    _record(request, "quorvel_board", where or f"board {board.instance}")
    config.stash.setdefault(_OPENED_AT, where)
    request.node.stash[_BOARD] = board
    try:
        yield board
    finally:
        board.close()


# The test's board (quorvel_board), and why it died when it did.
_BOARD = pytest.StashKey[quorvel.Board]()
_DIED = pytest.StashKey[str]()


class _DeadBoard:
    """Stands in for the core of a board that stopped answering during its
    test: every command raises NoReply at once, so that the test's clean-up
    (a fixture putting the board back) does not wait for a reply time-out per
    command on a board that is gone; closing still releases it."""

    def __init__(self, core: "_core.Board", why: str) -> None:
        self._core = core
        self._why = why

    instance = property(lambda self: self._core.instance)
    closed = property(lambda self: self._core.closed)

    def close(self) -> None:
        self._core.close()

    def __getattr__(self, name: str) -> Callable[..., Any]:
        def refuse(*_args: Any) -> Any:
            raise quorvel.NoReply(f"board {self._core.instance} is not tried again after it stopped answering "
                                  f"during the test: {self._why}")
        return refuse


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> Iterator[None]:
    """A test whose board dies is one failure: once the test itself failed
    because its board stopped answering (NoReply) or could not be opened
    again (NoBoard), the board is not tried again, and what its clean-up then
    raises about the board is reported with the test's failure, not as a
    teardown error of its own (a second testcase in the JUnit report)."""
    outcome = yield
    report: pytest.TestReport = outcome.get_result()
    board = item.stash.get(_BOARD, None)
    if board is None or call.excinfo is None:
        return
    if call.when == "call" and report.failed and call.excinfo.errisinstance((quorvel.NoReply, quorvel.NoBoard)):
        why = str(call.excinfo.value)
        item.stash[_DIED] = why
        if not isinstance(board._core, _DeadBoard):
            board._core = _DeadBoard(board._core, why)
    elif call.when == "teardown" and report.failed and _DIED in item.stash and \
            call.excinfo.errisinstance(quorvel.Error):
        report.outcome = "passed"
        report.sections.append(("quorvel teardown", f"not reported again, the board had died: {call.excinfo.value}"))
        report.longrepr = None


def _number(value: object, what: str, optional: bool) -> Optional[float]:
    if value is None and optional:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"{what} must be a number{' or None' if optional else ''}, not {value!r}")
    return value


@pytest.fixture
def quorvel_measure(request: pytest.FixtureRequest) -> Callable[..., float]:
    """``quorvel_measure(name, value, low=None, high=None, units=None)``:
    records a measurement and its limits in the JUnit report (suite
    properties ``NODEID NAME``, ``NODEID NAME.low``, ``.high``, ``.unit``;
    and, with ``--quorvel-results``, as the step named ``NODEID NAME`` with
    its value, units and limits in the results store), then fails
    the test when the value is below ``low`` or above ``high`` (a limit that
    is None is not checked; NaN is never within limits). ``unit`` is the
    older name of ``units``. Returns the value."""
    recording = request.config.pluginmanager.get_plugin("quorvel_session_recording")
    record_suite_property = request.getfixturevalue("record_testsuite_property")
    names: List[str] = []

    def measure(name: str, value: float, low: Optional[float] = None, high: Optional[float] = None,
                units: Optional[str] = None, unit: Optional[str] = None) -> float:
        __tracebackhide__ = True
        if not isinstance(name, str) or not name.strip():
            raise ValueError(f"the measurement's name must be a non-empty str, not {name!r}")
        if name in names:
            raise ValueError(f"the measurement {name!r} is already recorded by this test")
        _number(value, "the value", False)
        _number(low, "low", True)
        _number(high, "high", True)
        if low is not None and high is not None and low > high:
            raise ValueError(f"low ({low}) is above high ({high})")
        if unit is not None and units is not None:
            raise ValueError("give units (or its older name unit), not both")
        units = units if units is not None else unit
        if units is not None and (not isinstance(units, str) or not units):
            raise ValueError(f"units must be a non-empty str or None, not {units!r}")
        names.append(name)
        within = not math.isnan(value) and (low is None or value >= low) and (high is None or value <= high)
        # Suite properties named after the test: the schema has none in a testcase.
        record_suite_property(f"{request.node.nodeid} {name}", str(value))
        for suffix, limit in (("low", low), ("high", high), ("unit", units)):
            if limit is not None:
                record_suite_property(f"{request.node.nodeid} {name}.{suffix}", str(limit))
        if recording is not None:
            now = time.time()
            recording.add_step(name=f"{request.node.nodeid} {name}", command=f"{request.node.nodeid} {name}",
                               value=str(value), low=low, high=high, units=units,
                               outcome=_OK if within else _FAILED, detail="", started=now, ended=now)
        if not within:
            shown = f"{value} {units}" if units else f"{value}"
            limits = f"{'-inf' if low is None else low}:{'+inf' if high is None else high}"
            pytest.fail(f"{name} = {shown} is outside its limits {limits}")
        return value

    return measure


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
