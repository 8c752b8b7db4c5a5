"""The README's production station and its results example, run as written:
the code blocks are taken from README.md itself, the shell blocks run by bash
with the built tool first on PATH, the files the walk shows (quorvel.toml,
unit.txt) written where it says. A README that drifts from what the tool does
fails here."""

from __future__ import annotations

import csv
import io
import os
import re
import shutil
import subprocess
import textwrap
from typing import Dict, List, Tuple
from xml.etree import ElementTree

import pytest

from conftest import folder
from test_results import private_postgres  # noqa: F401  (a fixture: the server the results example uses)

TOOL = folder("QUORVEL_TEST_TOOL")


def _section(title: str) -> str:
    """The README's section under `## title`, up to the next one."""
    with open(folder("QUORVEL_TEST_README"), encoding="utf-8") as readme:
        text = readme.read()
    start = text.find(f"\n## {title}\n")
    assert start >= 0, f"the README has no section '{title}'"
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def _blocks(section: str) -> List[Tuple[str, str]]:
    """The fenced code blocks of a section in order, as (language, code), the
    indentation of a block inside a list item taken off."""
    found = re.finditer(r"^( *)```(\w*)\n(.*?)^\1```", section, re.MULTILINE | re.DOTALL)
    return [(match.group(2), textwrap.dedent(match.group(3))) for match in found]


def _environment(home: str, **more: str) -> Dict[str, str]:
    """A person's shell on a station of their own: a home of its own (no
    configuration, store or simulated board of the person running the
    tests), the built tool first on PATH."""
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("QUORVEL_", "XDG_", "LD_LIBRARY_PATH")) or key == "QUORVEL_TEST_PYTHON"}
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8",
               PATH=os.path.dirname(TOOL) + os.pathsep + env.get("PATH", "/usr/bin:/bin"))
    env.update(more)
    return env


def _heredoc(path: str, text: str) -> str:
    return f"mkdir -p \"$(dirname {path})\"\ncat > {path} <<'README_FILE'\n{text}README_FILE\n"


def _walk_script() -> Tuple[str, str]:
    """The walk as one shell script in the README's order (the rack's
    variables last through it, as in one shell): each shell block after a
    marker line, the configuration and the script written to the files the
    walk names. Also the unit's script itself."""
    script = "set -e\n"
    unit_script = ""
    for step, (language, code) in enumerate(_blocks(_section("A production station: from `quorvel list` to a JUnit file"))):
        if language == "sh":
            script += f"echo '=== block {step}'\n{code}"
        elif language == "toml":
            # The limits file names itself on its first line; the other is the station's file.
            first = code.splitlines()[0]
            limits = first.startswith("# unit.limits")
            script += _heredoc("unit.limits" if limits else "~/.config/quorvel/quorvel.toml", code)
        elif language == "text":
            name = code.splitlines()[0].lstrip("# ").strip()
            assert name == "unit.txt", f"the walk's script names itself on its first line: {code}"
            script += _heredoc(name, code)
            unit_script = code
        else:
            pytest.fail(f"a block the test does not know how to run: ```{language}")
    return script, unit_script


def _outputs(stdout: str) -> Dict[int, str]:
    parts = re.split(r"^=== block (\d+)\n", stdout, flags=re.MULTILINE)
    return {int(parts[i]): parts[i + 1] for i in range(1, len(parts), 2)}


def _run(script: str, cwd: str, env: Dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", "-c", script], cwd=cwd, env=env, capture_output=True, text=True, timeout=240)


def test_the_production_station_walk_runs_as_written(tmp_path):
    script, _ = _walk_script()
    done = _run(script, str(tmp_path), _environment(str(tmp_path)))
    assert done.returncode == 0, f"{done.stderr}\n{done.stdout}"
    outputs = list(_outputs(done.stdout).values())
    assert len(outputs) == 3, done.stdout  # the boards, the run (into rows.csv), the question

    # 1: the library and both boards of the rack, as text and as rows.
    listing = outputs[0]
    assert re.search(r"^library: .*libmpusbapi\.so \(simulated\)$", listing, re.MULTILINE), listing
    for board in (0, 1):
        assert f"\nboard {board} at sim-{board}: available\n" in listing, listing
    listed = [row for row in csv.DictReader(io.StringIO(listing[listing.index("board,line"):]))]
    assert [row["location"] for row in listed if row["command"].startswith("board ")] == ["sim-0", "sim-1"]

    # 4: every step passed on both boards, each row naming its unit, the
    # station and tags of quorvel.toml, its step, the program, and the limits
    # it was checked against (the limits file's, the A/D step's in volts).
    with open(tmp_path / "rows.csv", encoding="utf-8") as file:
        rows = list(csv.DictReader(file))
    units = {"sim-0": "SN1042", "sim-1": "SN1043"}
    for location, unit in units.items():
        mine = [row for row in rows if row["location"] == location]
        assert all(row["unit"] == unit and row["station"] == "line3-st2" and row["tags"] == "fixture=F2;operator=ana"
                   for row in mine), mine
        assert [row["status"] for row in mine] == ["ok"] * 9, mine
        assert all((row["program"], row["revision"]) == ("unit-test", "3") for row in mine), mine
        read = next(row for row in mine if row["command"].startswith("in C"))
        assert (read["step"], read["value"], read["expected"]) == ("loopback-C", "5A", "5A")
        sampled = next(row for row in mine if row["command"].startswith("adc 3"))
        assert (sampled["step"], sampled["value"], sampled["scaled"], sampled["units"], sampled["low"],
                sampled["high"]) == ("vref", "512", "2.5024512", "V", "2.35", "2.64"), sampled
        assert next(row for row in mine if row["command"] == "mode pio")["step"] == "line 4: mode pio"
        assert mine[-1]["command"] == "end" and mine[-1]["value"] == "completed", mine[-1]

    # The JUnit report: valid against the published schema, one suite per
    # unit, a case per line that passed, and the settling wait's real time.
    xmllint = shutil.which("xmllint")
    assert xmllint, "xmllint (libxml2-utils) is needed"
    checked = subprocess.run([xmllint, "--noout", "--schema", folder("QUORVEL_TEST_JUNIT_SCHEMA"),
                              str(tmp_path / "report.xml")], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr
    report = ElementTree.parse(tmp_path / "report.xml").getroot()
    suites = {suite.get("name"): suite for suite in report.iter("testsuite")}
    assert set(suites) == {"SN1042", "SN1043"}
    for suite in suites.values():
        cases = suite.findall("testcase")
        assert len(cases) == 8 and all(len(case.findall("failure") + case.findall("error")) == 0 for case in cases)
        assert [case.get("name") for case in cases if ":" not in case.get("name")] == ["loopback-C", "vref"]
        waited = next(case for case in cases if case.get("name").endswith("wait 50"))
        assert float(waited.get("time")) >= 0.05

    # 5: the store answers for the unit (as csv: the station's format).
    history = list(csv.DictReader(io.StringIO(outputs[2])))
    assert history and all(row["unit"] == "SN1042" and row["station"] == "line3-st2" for row in history), outputs[2]
    assert [row["result"] for row in history] == ["pass"], outputs[2]
    assert (tmp_path / ".local/share/quorvel/results.db").is_file()


def test_the_results_example_runs_as_written_against_a_line_server(tmp_path, private_postgres):  # noqa: F811
    """The stations' and the questions' lines of the example, on the walk's
    unit script as production.txt, against a server of the test's own: the
    one line changed is the address of the line's server."""
    _, unit_script = _walk_script()
    (tmp_path / "production.txt").write_text(unit_script, encoding="utf-8")
    (_, code), = [block for block in _blocks(_section("Many stations: results in one database")) if block[0] == "sh"]
    station_part = code[code.index("# on each station"):]
    station_part, changed = re.subn(r"^export QUORVEL_RESULTS=\S+$", f"export QUORVEL_RESULTS='{private_postgres}'",
                                    station_part, flags=re.MULTILINE)
    assert changed == 1, code
    marked = station_part.replace("# the questions", "echo '=== block 1'\n# the questions").replace(
        "\nquorvel --format csv", "\necho '=== block 2'\nquorvel --format csv")
    # Without --sim the tool takes the library the loader finds: the
    # simulated board's, as the README tells a person to by hand.
    env = _environment(str(tmp_path), LD_LIBRARY_PATH=folder("QUORVEL_TEST_SIM_DIR"), QUORVEL_SIM_ADC="3:512")
    done = _run("set -e\necho '=== block 0'\n" + marked, str(tmp_path), env)
    assert done.returncode == 0, f"{done.stderr}\n{done.stdout}"
    outputs = _outputs(done.stdout)
    assert "postgresql" not in done.stderr, done.stderr  # recorded, nothing spooled
    history, summary = outputs[1], outputs[2]
    # The unit's history (one passing run at the station, on the board at
    # sim-0), then the summary per station.
    assert re.search(r"^\S+ pass station st3 at sim-0, program unit-test revision 3 \(exit 0, run [0-9a-f-]+, "
                     r"operator=ana\)$", history,
                     re.MULTILINE), history
    assert "\nstation st3, program unit-test: 1 run, 1 unit, first-pass yield 100.0% (1/1)" in history, history
    rows = list(csv.DictReader(io.StringIO(summary)))
    assert [row["station"] for row in rows] == ["st3"], summary
