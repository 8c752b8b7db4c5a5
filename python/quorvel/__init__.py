"""quorvel: the Quorvel USB parallel-I/O board from Python.

The same commands as the ``quorvel`` command-line tool, on the same C++ core
(framing, checksum, reply checks, self-test analysis), for test automation::

    import quorvel
    with quorvel.open(sim=True) as board:
        board.mode('pio')
        board.direction('B', 0x00)        # B drives, C listens (loopback plug)
        board.write('B', 0x5A)
        assert board.read('C') == 0x5A

Boards are reached through ``libmpusbapi.so``, found by the dynamic loader's
standard search (never the current directory), or with ``sim=True`` the
suite's simulated board installed beside this package.  Failures raise the
exceptions of :mod:`quorvel.errors`, one per exit status of ``quorvel``.

A board object may be used from one thread at a time; different boards may be
used from different threads at once: every transfer runs without the
interpreter's lock.  The pytest plugin (:mod:`quorvel.pytest_plugin`) gives
tests an open board and the simulated board's outside world as fixtures.
"""

from __future__ import annotations

import builtins
import dataclasses
import inspect
import os
import threading
from typing import Any, Callable, Dict, List, Optional, Union

from . import _core
from .errors import BadReply, BoardError, Error, NoBoard, NoReply

# PostgreSQL support is found beside this package, as its simulated board is.
_core.use_postgres_module_beside(os.path.realpath(_core.__file__))

__all__ = [
    "Board", "BoardPlace", "PortValue", "SelfTestReport", "LineFault", "boards", "open",
    "Error", "NoBoard", "NoReply", "BoardError", "BadReply",
]
__version__ = "1.0.0"

Port = Union[str, int]

_MODES = {name.lower(): number for name, number in _core.MODES.items()}
_MODE_CHOICES = " or ".join([", ".join(f"'{name}'" for name in list(_MODES)[:-1]), f"'{list(_MODES)[-1]}'"])
_library_lock = threading.Lock()
_trace_chosen: Optional[str] = None
_library_used = False


def _library(sim: bool, trace: Optional[str] = None) -> "_core.Library":
    """The bound board library; the trace is fixed by the first use."""
    global _library_used, _trace_chosen
    with _library_lock:
        if trace is not None:
            if _library_used and trace != _trace_chosen:
                raise ValueError("the trace is chosen once per process, by the first quorvel.open() or "
                                 "quorvel.boards(); it cannot change afterwards")
            try:
                with builtins.open(trace, "a"):
                    pass
            except OSError as error:
                raise ValueError(f"cannot open the trace {trace}: {error.strerror}") from None
            os.environ["MPUSBAPI_TRACE"] = trace
            _trace_chosen = trace
        if sim:
            folder = _core.simulated_board_folder(os.path.realpath(_core.__file__))
            library = _core.simulated_library(folder)
        else:
            library = _core.loader_library()
        _library_used = True
        return library


class BoardPlace(int):
    """One board present: its instance number (the int itself, so it can be
    passed to :func:`open` and compared with numbers) and ``location``, where
    it is plugged in: a USB port path as Linux names it ('1-1.4': bus 1, port
    4 of the hub on port 1), 'sim-K' for a simulated board, None when the USB
    library cannot say (an older ``libmpusbapi.so``)."""

    location: Optional[str]

    def __new__(cls, instance: int, location: Optional[str]) -> "BoardPlace":
        place = super().__new__(cls, instance)
        place.location = location
        return place

    @property
    def instance(self) -> int:
        return int(self)

    def __repr__(self) -> str:
        return f"BoardPlace(instance={int(self)}, location={self.location!r})"


def boards(sim: bool = False) -> List[BoardPlace]:
    """The boards present, by instance number from 0, each with its location.

    ``sim=True``: the simulated boards.  Raises NoBoard when the board
    library cannot be loaded.
    """
    return [BoardPlace(instance, location or None) for instance, location in _library(sim).boards()]


class PortValue(int):
    """A port's levels as read: an int that shows itself in hex (0x5A), so
    that reports and failing comparisons read as the board's values do."""

    __slots__ = ()

    def __repr__(self) -> str:
        return f"0x{int(self):02X}"

    __str__ = __repr__


@dataclasses.dataclass(frozen=True)
class LineFault:
    """One faulty wire line of the loopback plug (B line k to C line k)."""

    line: int          #: 0-7
    kind: str          #: 'stuck-high', 'stuck-low', 'shorted' or 'wrong'
    other: int         #: the line it is shorted to, else -1
    name: str          #: 'B3/C3'
    description: str   #: 'stuck low', 'shorted to B4/C4'

    def __str__(self) -> str:
        return f"{self.name} {self.description}"


@dataclasses.dataclass(frozen=True)
class SelfTestReport:
    """What the loopback self-test found: ``passed``, and each faulty line."""

    faults: List[LineFault]
    #: a sentence for a person when the faults have one likely cause (every
    #: line stuck high: no plug joining B and C), else ''
    hint: str = ""

    @property
    def passed(self) -> bool:
        return not self.faults

    def __bool__(self) -> bool:
        return self.passed

    def __str__(self) -> str:
        if self.passed:
            return "pass: B drives C and C drives B, walking one and walking zero"
        said = "fail: " + "; ".join(str(fault) for fault in self.faults)
        return f"{said} ({self.hint})" if self.hint else said


class Board:
    """One open board.  Made by :func:`quorvel.open`; close it (or use ``with``).

    Every method sends one command (the self-test several) and waits for the
    board's reply, which must answer the command sent.  Failures raise
    :class:`quorvel.Error` subclasses; bad arguments raise ValueError before
    anything is sent.  Ports are 'A', 'B' or 'C' (or 0-2).
    """

    def __init__(self, core: "_core.Board", sim: bool, checksum: bool, no_reply: bool) -> None:
        self._core = core
        self.sim = sim
        self.checksum = checksum
        self.no_reply = no_reply

    @property
    def instance(self) -> int:
        """The board's USB instance number."""
        return self._core.instance

    @property
    def location(self) -> Optional[str]:
        """Where the board is plugged in ('1-1.4', 'sim-0'); None when the
        USB library cannot say."""
        return self._core.location or None

    @property
    def closed(self) -> bool:
        return self._core.closed

    def close(self) -> None:
        """Releases the board for other programs.  Harmless when already closed."""
        self._core.close()

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        kind = "simulated board" if self.sim else "board"
        return f"<quorvel.Board {kind} {self.instance} ({state})>"

    def raw(self, text: str) -> str:
        """Sends a command text framed with this board's options (for example
        'PI01') and returns the reply without its carriage return; '' when the
        options ask for no reply."""
        if not isinstance(text, str) or not text:
            raise ValueError("the command text must be a non-empty str")
        data = _core.command_bytes(text)
        return _core.decode(self._core.raw(data))

    def selftest(self) -> SelfTestReport:
        """Loopback self-test of ports B and C (test plug fitted): walking one
        and walking zero, B drives C and then C drives B.  Leaves B and C as
        inputs and never changes the mode.  Returns a report; a board that
        fails to answer raises as any command does."""
        faults, hint = self._core.selftest()
        return SelfTestReport([LineFault(f.line, f.kind, f.other, f.name, f.description) for f in faults], hint)


def _field_check(field: Dict[str, Any]) -> Callable[[Any], int]:
    """The check of one field a person gives, by how its kind is written (a
    row of ``_core.commands()``), with the messages of the hand-written
    methods: the value to send, or ValueError."""
    name, entry, count = field["name"], field["entry"], field["values"]
    if entry == "letter":
        letters = [chr(ord("A") + k) for k in range(count)]
        choices = " or ".join([", ".join(f"'{letter}'" for letter in letters[:-1]), f"'{letters[-1]}'"])
        known = {**{letter: k for k, letter in enumerate(letters)},
                 **{letter.lower(): k for k, letter in enumerate(letters)}}

        def letter(value: Any) -> int:
            if isinstance(value, int) and not isinstance(value, bool) and 0 <= value < count:
                return value
            if isinstance(value, str) and value in known:
                return known[value]
            raise ValueError(f"{name} must be {choices} (or 0-{count - 1}), not {value!r}")
        return letter
    if entry == "mode":
        def mode(value: Any) -> int:
            try:
                return _MODES[value.lower()]
            except (KeyError, AttributeError):
                raise ValueError(f"{name} must be {_MODE_CHOICES}, not {value!r}") from None
        return mode

    def number(value: Any) -> int:
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < count:
            if entry == "hex":
                raise ValueError(f"{name} must be one byte, 0x00-0x{count - 1:02X}, not {value!r}")
            raise ValueError(f"{name} must be 0-{count - 1}, not {value!r}")
        return value
    return number


def _text_value(value: str) -> Union[int, str]:
    """A reply's value characters: an int when they are hex digits, else the text."""
    try:
        return int(value, 16)
    except ValueError:
        return value


# What a method returns, by the kind of its row's result.
_RESULTS: Dict[str, Callable[[str], Any]] = {
    "none": lambda value: None,
    "port": lambda value: PortValue(int(value, 16)),
    "sample": lambda value: int(value, 16),
    "text": _text_value,
}


@dataclasses.dataclass(frozen=True)
class _Extra:
    """What the package attaches to a row's method, by the row's Python name:
    a parameter (after the text) that gives some of the row's fields."""

    name: str
    default: Any
    gives: List[str]  #: the fields it gives, by name
    fields: Callable[[Dict[str, Any], Any], List[int]]  #: (the row's fields by name, its value) -> those fields
    doc: str


def _lcd_position(fields: Dict[str, Any], at: Any) -> List[int]:
    """LD's line and column from one position, line * columns + column."""
    columns = fields["column"]["values"]
    cells = fields["line"]["values"] * columns
    if isinstance(at, bool) or not isinstance(at, int) or not 0 <= at < cells:
        raise ValueError(f"at must be a position 0-{cells - 1} (line * {columns} + column), not {at!r}")
    return [at // columns, at % columns]


_EXTRAS = {
    "lcd": _Extra("at", 0, ["line", "column"], _lcd_position,
                  "from position ``at`` (line * 20 + column, 0-79), continuing on the next line"),
}


def _method_for(row: Dict[str, Any], extra: Optional[_Extra] = None) -> Callable[..., Any]:
    """A Board method that sends the command of ``row`` (one of
    ``_core.commands()``): one argument per field a person gives, named and
    checked by its kind, then ``text`` when the row takes text (the LCD's
    characters for a row whose text is the LCD's cells), then the parameter
    of ``extra`` when it gives some fields.  It returns the reply's value by
    the row's kind of result: a port's levels (a PortValue), a sample (an
    int), text (an int when it is hex digits), or None."""
    by_name = {field["name"]: field for field in row["fields"]}
    given = extra.gives if extra else []
    checks = [(field["name"], _field_check(field)) for field in row["fields"] if field["name"] not in given]
    code = row["code"]
    result = _RESULTS[row.get("result", "text" if row["value_length"] else "none")]

    def send(self: "Board", named: Dict[str, Any]) -> Any:
        values = {name: check(named[name]) for name, check in checks}
        if extra:
            values.update(zip(extra.gives, extra.fields(by_name, named[extra.name])))
        fields = [values[field["name"]] for field in row["fields"]]
        data = b""
        if row["text"]:
            text = named["text"]
            if not isinstance(text, str):
                raise ValueError(f"text must be a str, not {type(text).__name__}")
            if row.get("lcd_cells"):
                data = _core.lcd_bytes(text)
            elif text:
                data = _core.command_bytes(text)
        return result(_core.decode(self._core.command(code, fields, data)))

    positional = inspect.Parameter.POSITIONAL_OR_KEYWORD
    parameters = [inspect.Parameter("self", positional)]
    names = [name for name, _ in checks] + (["text"] if row["text"] else [])
    keys = []
    for index, name in enumerate(names):
        # A row with two fields of one kind: value, value2.
        same = names[:index].count(name)
        keys.append(name)
        parameters.append(inspect.Parameter(name + (str(same + 1) if same else ""), positional))
    if extra:
        keys.append(extra.name)
        parameters.append(inspect.Parameter(extra.name, positional, default=extra.default))

    def method(self: "Board", *arguments: Any, **named: Any) -> Any:
        bound = signature.bind(self, *arguments, **named)
        bound.apply_defaults()
        return send(self, dict(zip(keys, list(bound.arguments.values())[1:])))

    signature = inspect.Signature(parameters)
    method.__signature__ = signature  # type: ignore[attr-defined]
    method.__name__ = method.__qualname__ = row.get("python_name", row["tool_name"])
    modes = ", ".join(mode.lower() for mode in row["modes"])
    returns = {"none": "None", "port": "the port's levels, 0x00-0xFF (an int shown in hex)",
               "sample": "the sample, an int", "text": f"the reply's value ({row['value_length']} characters): "
               "an int when they are hex digits"}[row.get("result", "text" if row["value_length"] else "none")]
    more = f"; {extra.doc}" if extra else ""
    method.__doc__ = (f"{code}: {row['name']}{row.get('help', '')}{more} (modes: {modes}), as "
                      f"``quorvel {row['tool_name']}``; returns {returns}.")
    method._sends = code  # type: ignore[attr-defined]
    return method


# The fields of the board's commands by name, as the table gives them.
_FIELDS = {field["name"]: field for row in _core.commands() for field in row["fields"]}


def _port(port: Port) -> int:
    """A port ('A', 'b' or 0-2) as its number; ValueError as the methods word it."""
    return _field_check(_FIELDS["port"])(port)


def _port_letter(port: int) -> str:
    """The letter of port number ``port``."""
    return chr(ord("A") + port)


def _byte(value: int, what: str) -> int:
    """One byte, checked as a command's byte field is; ValueError naming it ``what``."""
    return _field_check({**_FIELDS["value"], "name": what})(value)


def _add_row_methods(board: type, rows: List[Dict[str, Any]]) -> None:
    """Gives ``board`` a method for each row no method of it sends, named by
    the row's Python name, with the extras the package attaches by that name."""
    sent = {getattr(member, "_sends", None) for kind in board.__mro__ for member in vars(kind).values()}
    for row in rows:
        name = row.get("python_name", row["tool_name"])
        if row["code"] not in sent and not hasattr(board, name):
            setattr(board, name, _method_for(row, _EXTRAS.get(name)))


_add_row_methods(Board, _core.commands())


def open(instance: Optional[int] = None, sim: bool = False, checksum: bool = False, no_reply: bool = False,
         trace: Optional[str] = None, timeout_ms: Optional[int] = None, location: Optional[str] = None,
         wait: float = 0) -> Board:
    """Opens board ``instance`` (its USB instance number, from 0; 0 when
    neither it nor ``location`` is given) and returns it.

    location  the board plugged in there instead ('1-1.4', as :func:`boards`
              and ``quorvel list`` show it): instance numbers follow the order
              boards were found in, a location stays with the port.  The board
              opened is checked to be there, at this open and every later
              one, so a board replugged meanwhile raises NoBoard and is never
              driven in its place.  A board opened by number is held to the
              place it had when opened the same way.

    sim       the suite's simulated board, found where this package is
              installed or built (QUORVEL_SIM_DIR overrides), as
              ``quorvel --sim`` does; a running board panel or headless board
              is used when there is one.  Nothing is loaded from the current
              directory.
    checksum  frames carry a checksum; announced to the board by mode().
    no_reply  PD, PO, MD and LD wait for no reply; announced by mode().
    trace     append the library's traffic trace to this file (one line per
              open, write, read and close), as ``quorvel --trace``.  The trace
              is the process's: chosen by the first open() or boards().
    timeout_ms  how long each reply is waited for, in milliseconds, as
              ``quorvel --timeout``; None is the console's wait, 50 x (50 + 10)
              ms.  A board silent that long raises NoReply.
    wait      seconds (0-86400) a board not yet attached, or held by another
              program, is tried again before NoBoard, as ``quorvel --wait``;
              a Ctrl-C ends the wait with KeyboardInterrupt.

    Raises NoBoard (with the cause the USB library gives, when it gives one) when the board cannot be opened, and
    ValueError for bad arguments.  Use it in a ``with`` statement, or close()
    the board: while it is open no other program can use it.
    """
    if location is not None:
        if instance is not None:
            raise ValueError("give the board's instance or its location, not both")
        if not isinstance(location, str) or not _core.is_location(location):
            raise ValueError(f"location must be a USB port path such as '1-1.4' (or 'sim-0'), not {location!r}")
    elif instance is None:
        instance = 0
    if instance is not None and (isinstance(instance, bool) or not isinstance(instance, int)
                                 or not 0 <= instance <= 255):
        raise ValueError(f"instance must be 0-255, not {instance!r}")
    if timeout_ms is not None and (isinstance(timeout_ms, bool) or not isinstance(timeout_ms, int)
                                   or not 1 <= timeout_ms <= 3_600_000):
        raise ValueError(f"timeout_ms must be 1-3600000 milliseconds or None, not {timeout_ms!r}")
    if (isinstance(wait, bool) or not isinstance(wait, (int, float)) or not 0 <= wait <= 86400
            or wait != wait):
        raise ValueError(f"wait must be 0-86400 seconds, not {wait!r}")
    library = _library(bool(sim), trace)
    core = _core.Board(library, int(instance or 0), bool(checksum), bool(no_reply), timeout_ms or 0, location or "",
                       round(wait * 1000))
    return Board(core, bool(sim), bool(checksum), bool(no_reply))
