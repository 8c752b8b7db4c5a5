"""The package as a test station: quorvel.open's wait, the plugin's
measurements, unit and station in the JUnit report, a test whose board dies,
and the session recorded in the results store."""

from __future__ import annotations

import hashlib
import json
import os
import sqlite3
import subprocess
import xml.etree.ElementTree as ElementTree

import pytest

import quorvel
from conftest import PYTHON, folder

pytest_plugins = ["pytester"]


def _junit(path) -> ElementTree.Element:
    root = ElementTree.parse(path).getroot()
    return root if root.tag == "testsuite" else root.find("testsuite")


def _files_hash(pytester, *names: str) -> str:
    """The plugin's hash of the session's test files: each name, then its contents."""
    digest = hashlib.sha256()
    for name in sorted(names):
        digest.update(name.encode() + b"\0" + (pytester.path / name).read_bytes() + b"\0")
    return digest.hexdigest()


def _properties(element: ElementTree.Element) -> dict:
    found = element.find("properties")
    return {} if found is None else {p.get("name"): p.get("value") for p in found.findall("property")}


def _testcases(suite: ElementTree.Element) -> dict:
    return {case.get("name"): case for case in suite.iter("testcase")}


# --- quorvel.open(wait=...) ---------------------------------------------------------

@pytest.mark.parametrize("wait", [-1, 86401, "5", True, float("nan")])
def test_open_refuses_a_wait_that_is_not_seconds(wait):
    with pytest.raises(ValueError, match="wait must be 0-86400 seconds"):
        quorvel.open(sim=True, wait=wait)


def test_open_waits_for_a_board_to_be_attached(quorvel_sim, tmp_path):
    # A child process opens with a wait while the board is unplugged; it is
    # plugged in once the trace shows the child has tried (and failed) to
    # open it, so the open that succeeds is one the wait retried.
    quorvel_sim.plug(False)
    trace = tmp_path / "usb.trace"
    child = subprocess.Popen(
        [PYTHON, "-c",
         "import quorvel, sys\n"
         "with quorvel.open(sim=True, wait=60, trace=sys.argv[1]) as board:\n"
         "    board.mode('pio')\n"
         "    print('opened', board.read('A'))\n",
         str(trace)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        for _ in range(6000):
            if trace.exists() and trace.read_text().count("open") >= 2:
                break
            if child.poll() is not None:
                break
            quorvel_sim.state()  # a round trip to the board, not a sleep
        else:
            pytest.fail("the child never tried to open the board")
        assert child.poll() is None, child.communicate()
        quorvel_sim.plug(True)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err
    assert out.strip() == "opened 0xFF"


def test_open_without_a_wait_or_past_it_raises_no_board(quorvel_sim):
    quorvel_sim.plug(False)
    with pytest.raises(quorvel.NoBoard):
        quorvel.open(sim=True)
    with pytest.raises(quorvel.NoBoard):
        quorvel.open(sim=True, wait=0.3)


# --- the self-test's hint -----------------------------------------------------------

def test_a_self_test_with_every_line_high_asks_for_the_plug(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    quorvel_sim.loopback(False)
    report = quorvel_board.selftest()
    assert not report.passed and "is the loopback plug fitted?" in report.hint
    assert str(report).endswith(f"({report.hint})")
    quorvel_sim.loopback(True)
    quorvel_sim.set_input("A", 0)  # unrelated to B and C
    held = quorvel_board.selftest()
    assert held.passed and held.hint == ""


# --- quorvel_measure, unit and station ----------------------------------------------

MEASURING = """
import pytest

def test_supply(quorvel_measure):
    assert quorvel_measure("supply", 5.02, low=4.75, high=5.25, unit="V") == 5.02
    quorvel_measure("leakage", 3, high=10)

def test_too_low(quorvel_measure):
    quorvel_measure("ref", 2.4, low=2.45, high=2.55, unit="V")
    quorvel_measure("never", 1)  # not reached: the test failed above

def test_too_high_only_a_high_limit(quorvel_measure):
    quorvel_measure("current", 120, high=100, unit="mA")

def test_nan_is_never_within(quorvel_measure):
    quorvel_measure("noise", float("nan"), low=0)

@pytest.mark.parametrize("args, kwargs, said", [
    (("", 1), {}, "name"),
    (("x", "1"), {}, "the value must be a number"),
    (("x", 1), {"low": 2, "high": 1}, r"low \\(2\\) is above high \\(1\\)"),
    (("x", True), {}, "the value must be a number"),
    (("x", 1), {"unit": 3}, "units must be a non-empty str"),
    (("x", 1), {"units": ""}, "units must be a non-empty str"),
    (("x", 1), {"units": "V", "unit": "V"}, "give units"),
])
def test_bad_arguments(quorvel_measure, args, kwargs, said):
    with pytest.raises(ValueError, match=said):
        quorvel_measure(*args, **kwargs)

def test_a_name_once_per_test(quorvel_measure):
    quorvel_measure("x", 1)
    with pytest.raises(ValueError, match="already recorded"):
        quorvel_measure("x", 2)
"""


@pytest.mark.parametrize("family", ["xunit1", "xunit2"])
def test_measurements_and_their_limits_are_properties_and_out_of_limits_fails(pytester, family):
    pytester.makepyfile(test_measuring=MEASURING)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--junitxml=station.xml",
                                           "-o", f"junit_family={family}",
                                           "--quorvel-unit", "SN 42", "--quorvel-station", "line 3")
    result.assert_outcomes(passed=9, failed=3)
    result.stdout.fnmatch_lines(["*ref = 2.4 V is outside its limits 2.45:2.55*",
                                 "*current = 120 mA is outside its limits -inf:100*",
                                 "*noise = nan is outside its limits 0:+inf*"])
    suite = _junit(pytester.path / "station.xml")
    # The suite holds them, named after their test: a testcase has no
    # properties in the schema CI importers validate against.
    properties = _properties(suite)
    assert {key: value for key, value in properties.items() if "::" not in key} == {
        "unit": "SN 42", "station": "line 3", "program": "test_measuring.py",
        "revision": "sha256:" + _files_hash(pytester, "test_measuring.py")[:12]}
    of = lambda test: {key.split(" ", 1)[1]: value for key, value in properties.items()  # noqa: E731
                       if key.startswith(f"test_measuring.py::{test} ")}
    cases = _testcases(suite)
    assert of("test_supply") == {
        "supply": "5.02", "supply.low": "4.75", "supply.high": "5.25", "supply.unit": "V", "leakage": "3",
        "leakage.high": "10"}
    assert cases["test_supply"].find("failure") is None
    assert of("test_too_low") == {"ref": "2.4", "ref.low": "2.45", "ref.high": "2.55", "ref.unit": "V"}
    assert "ref = 2.4 V is outside" in cases["test_too_low"].find("failure").get("message")
    assert cases["test_too_high_only_a_high_limit"].find("failure") is not None
    assert of("test_too_high_only_a_high_limit")["current.high"] == "100"
    assert all(case.find("properties") is None for case in cases.values())


def test_the_station_defaults_to_the_host_name_and_nothing_is_added_unasked(pytester):
    import socket
    pytester.makepyfile(test_plain="def test_one():\n    pass\n")
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--junitxml=plain.xml").assert_outcomes(passed=1)
    assert _properties(_junit(pytester.path / "plain.xml")) == {}
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--junitxml=unit.xml",
                                  "--quorvel-unit", "SN1").assert_outcomes(passed=1)
    assert _properties(_junit(pytester.path / "unit.xml")) == {
        "unit": "SN1", "station": socket.gethostname(), "program": "test_plain.py",
        "revision": "sha256:" + _files_hash(pytester, "test_plain.py")[:12]}


# --- a test whose board dies ---------------------------------------------------------

DYING = """
import os, pathlib, quorvel, pytest

@pytest.fixture
def board(quorvel_board):
    quorvel_board.mode("pio")
    yield quorvel_board
    try:
        quorvel_board.mode("pio")          # the example's clean-up: the board is gone by now
    except quorvel.Error as error:
        pathlib.Path("clean-up.txt").write_text(f"{type(error).__name__}: {error}")
        raise

@pytest.mark.parametrize("death", ["no-reply", "unplugged", "pulled"])
def test_board_dies(board, quorvel_sim, death):
    if death == "pulled":
        quorvel_sim.plug(False)
    else:
        quorvel_sim.fault(death)
    board.read("B")

def test_an_expected_silence_is_no_death(board, quorvel_sim):
    quorvel_sim.fault("unplugged")
    with pytest.raises(quorvel.NoReply):
        board.read("B")
    quorvel_sim.fault("none")
    assert board.read("A") == 0xFF
"""


@pytest.mark.parametrize("death", ["no-reply", "unplugged", "pulled"])
def test_a_test_whose_board_dies_is_one_testcase_and_its_clean_up_sends_nothing(pytester, monkeypatch, death):
    pytester.makepyfile(test_dying=DYING)
    trace = pytester.path / "usb.trace"
    monkeypatch.setenv("MPUSBAPI_TRACE", str(trace))
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--junitxml=station.xml",
                                           f"test_dying.py::test_board_dies[{death}]")
    result.assert_outcomes(failed=1)
    suite = _junit(pytester.path / "station.xml")
    cases = list(suite.iter("testcase"))
    assert len(cases) == 1, ElementTree.tostring(suite).decode()
    assert cases[0].find("failure") is not None and cases[0].find("error") is None
    assert "NoReply" in cases[0].find("failure").get("message")
    assert (suite.get("errors"), suite.get("failures")) == ("0", "1")
    # The clean-up was refused at once: nothing was sent after the read that failed.
    assert "not tried again after it stopped answering" in (pytester.path / "clean-up.txt").read_text()
    writes = [line.split("|")[1] for line in trace.read_text().splitlines() if " write " in line]
    assert writes == ["MD00.", "PI01."]


def test_a_failure_the_test_expects_leaves_its_board_in_use(pytester):
    pytester.makepyfile(test_dying=DYING)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider",
                                           "test_dying.py::test_an_expected_silence_is_no_death")
    result.assert_outcomes(passed=1)
