"""Helpers of the Python package's tests: child interpreters on another board
library (the loader reads LD_LIBRARY_PATH only when a process starts)."""

from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
from typing import Dict, Optional

import pytest

# The simulated boards of these tests, and the state they keep, live in a
# runtime folder of this run alone: never a panel or a kept board of the
# person at the desk, never one of a test running beside.
os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="quorvel-tests-")
atexit.register(shutil.rmtree, os.environ["XDG_RUNTIME_DIR"], True)
# Nor the station file (quorvel.toml) of the person running them.
os.environ["XDG_CONFIG_HOME"] = os.path.join(os.environ["XDG_RUNTIME_DIR"], "no-config")
os.environ.pop("QUORVEL_SIM_PANEL", None)

PYTHON = os.environ.get("QUORVEL_TEST_PYTHON") or sys.executable


def folder(variable: str) -> str:
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set: run these tests through ctest")
    return value


def run_python(code: str, library_dir: Optional[str] = None, env: Optional[Dict[str, str]] = None,
               timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs `code` in a child interpreter, on the board library in
    `library_dir` when given (else whatever the loader finds)."""
    child_env = dict(os.environ)
    if library_dir is not None:
        child_env["LD_LIBRARY_PATH"] = library_dir
    child_env.update(env or {})
    return subprocess.run([PYTHON, "-c", textwrap.dedent(code)], env=child_env, capture_output=True, text=True,
                          timeout=timeout)


# Child code that scripts the tests' substitute library (the one the loader
# loaded, reached again by its path) and reads its call log.
SUBSTITUTE_PRELUDE = """
import ctypes, os, quorvel
substitute = ctypes.CDLL(os.environ["QUORVEL_TEST_SUBSTITUTE_DIR"] + "/libmpusbapi.so")
substitute.substitute_log.restype = ctypes.c_char_p
def queue_reply(text):
    data = text.encode("cp932")
    substitute.substitute_queue_read(1, data, len(data))
def log():
    return substitute.substitute_log().decode()
"""
