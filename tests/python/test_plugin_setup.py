"""The pytest plugin takes the station's setup as quorvel does: the same file
(read by the tool's own reader), the same defaults (the station's own store
for a named unit), the same names (locations as 'sim-0'); and its JUnit
report keeps to the engines' published schema."""

from __future__ import annotations

import os
import shutil
import sqlite3
import subprocess
from xml.etree import ElementTree

import pytest

from conftest import folder

pytest_plugins = ["pytester"]

BOARD_SESSION = """
def test_board(quorvel_board, quorvel_measure):
    quorvel_board.mode("adc")
    quorvel_measure("adc3", quorvel_board.adc(3), low=0, high=1023, unit="counts")

def test_no_board():
    pass
"""


@pytest.fixture
def station(pytester, tmp_path, monkeypatch):
    """A station of the test's own: its configuration folder, its data
    folder, no store named in the environment."""
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    monkeypatch.delenv("QUORVEL_RESULTS", raising=False)
    pytester.makepyfile(test_session=BOARD_SESSION)
    return tmp_path


def write_config(station, text) -> str:
    path = station / "config" / "quorvel" / "quorvel.toml"
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return str(path)


def runs_in(database):
    with sqlite3.connect(database) as connection:
        runs = connection.execute("SELECT id, unit, station, location FROM runs ORDER BY started").fetchall()
        return [(unit, station, location,
                 dict(connection.execute("SELECT key, value FROM run_tags WHERE run = ?", (run,)).fetchall()))
                for run, unit, station, location in runs]


def suite_properties(path) -> dict:
    suite = ElementTree.parse(path).getroot().find("testsuite")
    return {p.get("name"): p.get("value") for p in suite.find("properties").findall("property")}


def validate(path) -> None:
    xmllint = shutil.which("xmllint")
    assert xmllint, "xmllint (libxml2-utils) is needed"
    checked = subprocess.run([xmllint, "--noout", "--schema", folder("QUORVEL_TEST_JUNIT_SCHEMA"), str(path)],
                             capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr


def test_the_station_file_gives_station_tags_and_store_and_the_command_line_wins(pytester, station, monkeypatch):
    database = station / "line.db"
    write_config(station, f'station = "line3-st2"\ntag = ["fixture=F2", "operator=ana"]\n'
                          f'results = "sqlite:{database}"\nformat = "csv"\n')
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-unit", "SN1", "--junitxml=file.xml"
                                  ).assert_outcomes(passed=2)
    assert runs_in(database) == [("SN1", "line3-st2", "sim-0", {"fixture": "F2", "operator": "ana"})]
    validate(pytester.path / "file.xml")
    properties = suite_properties(pytester.path / "file.xml")
    assert {key: properties[key] for key in ("unit", "station", "tag.fixture", "tag.operator")} == {
        "unit": "SN1", "station": "line3-st2", "tag.fixture": "F2", "tag.operator": "ana"}

    # The command line's station and tags replace the file's; the
    # environment's store wins over the file's, as for quorvel.
    other = station / "env.db"
    monkeypatch.setenv("QUORVEL_RESULTS", f"sqlite:{other}")
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-unit", "SN2", "--quorvel-station", "bench",
                                  "--quorvel-tag", "lot=L7").assert_outcomes(passed=2)
    assert runs_in(other) == [("SN2", "bench", "sim-0", {"lot": "L7"})]
    assert len(runs_in(database)) == 1


def test_a_unit_alone_is_recorded_in_the_stations_own_store_where_quorvel_finds_it(pytester, station):
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-unit", "SN3").assert_outcomes(passed=2)
    default = station / "data" / "quorvel" / "results.db"
    assert [run[:3] for run in runs_in(default)] == [("SN3", os.uname().nodename, "sim-0")]
    answer = subprocess.run([folder("QUORVEL_TEST_TOOL"), "--format", "csv", "results", "--unit", "SN3"],
                            capture_output=True, text=True, timeout=120, env=dict(os.environ))
    assert answer.returncode == 0, answer.stderr
    assert "SN3" in answer.stdout and "sim-0" in answer.stdout, answer.stdout


@pytest.mark.parametrize("config, options, said", [
    ('station = "a"\ntag = [\n', [], "quorvel.toml"),
    (b'station = "caf\xe9"\n', [], "the value of 'station' is not UTF-8"),
    ('tag = ["operator"]\n', [], "tag: 'operator' is not KEY=VALUE"),
    (None, ["--quorvel-tag", "lot=1", "--quorvel-tag", "lot=2"], "--quorvel-tag: the key 'lot' is given twice"),
    (None, ["--quorvel-tag", "=x"], "--quorvel-tag: '=x' is not KEY=VALUE"),
    (None, ["--quorvel-config", "/nonexistent/quorvel.toml"], "/nonexistent/quorvel.toml: cannot be read"),
])
def test_a_setup_that_cannot_be_used_is_one_usage_error(pytester, station, config, options, said):
    if config is not None:
        write_config(station, config)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", *options)
    assert result.ret == pytest.ExitCode.USAGE_ERROR, result.stdout.str()
    assert said in result.stderr.str(), result.stderr.str()


def test_a_real_board_without_a_usb_library_ends_the_session_once(pytester, station, monkeypatch):
    monkeypatch.setenv("LD_LIBRARY_PATH", "/nonexistent")
    pytester.makepyfile(test_many="\n".join(f"def test_{n}(quorvel_board):\n    pass\n" for n in range(28)))
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-board", "0", "test_many.py")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    errors = [line for line in result.stderr.lines if "cannot load libmpusbapi.so" in line]
    assert len(errors) == 1, result.stderr.str()
    assert "--quorvel-board 0: cannot load libmpusbapi.so: " in errors[0]
    assert "passed" not in result.stdout.str() and "error" not in result.stdout.str().lower()


def test_the_junit_report_validates_with_each_measurement_and_board_visible(pytester, station):
    # pytest's default family (xunit2): xunit1 adds file and line to each
    # testcase, which the schema does not have.
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--junitxml=station.xml", "--quorvel-unit", "SN4")
    result.assert_outcomes(passed=2)
    validate(pytester.path / "station.xml")
    properties = suite_properties(pytester.path / "station.xml")
    measured = "test_session.py::test_board adc3"
    assert 0 <= int(properties[measured]) <= 1023
    assert (properties[f"{measured}.low"], properties[f"{measured}.high"], properties[f"{measured}.unit"]) == (
        "0", "1023", "counts")
    assert properties["test_session.py::test_board quorvel_board"] == "sim-0"
    assert not any(name.startswith("test_session.py::test_no_board") for name in properties)
