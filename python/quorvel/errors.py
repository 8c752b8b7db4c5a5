"""The exceptions of the quorvel package.

One class per exit status of the ``quorvel`` command, all subclasses of
:class:`Error`, so that a test station can catch one kind of failure or all of
them.  Bad arguments raise the built-in :class:`ValueError` before anything is
sent to the board.
"""

from __future__ import annotations

from . import _core

# The outcome table the tool and the results store read: each class's exit
# status is its outcome's.
_EXIT_STATUS = {row["exception"]: row["exit_status"] for row in _core.outcomes() if row["exception"]}


class Error(Exception):
    """A board operation failed.  ``exit_status`` is what ``quorvel`` exits with for it."""

    exit_status: int = 1


class NoBoard(Error):
    """The board cannot be opened: no library, no such board, unplugged, or held
    by another program.  The message carries the cause.  (``quorvel`` exit 3)"""

    exit_status = _EXIT_STATUS["NoBoard"]


class NoReply(Error):
    """The board did not answer in time, or the link broke (board unplugged?).
    (``quorvel`` exit 4)"""

    exit_status = _EXIT_STATUS["NoReply"]


class BoardError(Error):
    """The board refused the frame with ``ERee``.  ``code`` is ee (1 unknown
    command, 2 checksum wrong or missing, 3 a field malformed or out of range,
    4 not available in the current mode, 5 frame too long); the message says
    what it means.  (``quorvel`` exit 5)"""

    exit_status = _EXIT_STATUS["BoardError"]
    code: int = 0
    reply: str = ""


class BadReply(Error):
    """The board answered with a reply that does not answer the command sent
    (another command's echo, or cut short).  ``reply`` is the reply as
    received.  (``quorvel`` exit 5)"""

    exit_status = _EXIT_STATUS["BadReply"]
    reply: str = ""


__all__ = ["Error", "NoBoard", "NoReply", "BoardError", "BadReply"]
