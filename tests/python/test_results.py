"""The pytest plugin records a session in the results store quorvel uses:
one run for the unit, each test a step, each measurement a step with its
limits; a store out of reach keeps the run in the station's spool."""

from __future__ import annotations

import glob
import hashlib
import json
import os
import pwd
import shutil
import sqlite3
import subprocess
import tempfile

import pytest

from conftest import folder

pytest_plugins = ["pytester"]

# Quotes, semicolons and SQL keywords: stored verbatim, never pasted into SQL.
UNIT = "SN'7\"; DROP TABLE runs; --"

SESSION = """
import pytest

def test_supply(quorvel_measure):
    quorvel_measure("supply", 5.02, low=4.75, high=5.25, units="V")

def test_reference(quorvel_measure):
    quorvel_measure("ref", 2.4, low=2.45, high=2.55, unit="V")

def test_plain_failure():
    assert 1 == 2, "one is not two"

@pytest.mark.skip(reason="no fixture for it")
def test_skipped():
    pass

def test_last():
    pass
"""


@pytest.fixture
def station(pytester, tmp_path, monkeypatch):
    """The station's own data folder (its spool) is the test's."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    monkeypatch.delenv("QUORVEL_RESULTS", raising=False)
    pytester.makepyfile(test_session=SESSION)
    return tmp_path


def quorvel(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([folder("QUORVEL_TEST_TOOL"), *args], capture_output=True, text=True, timeout=120)


def steps_of(database, unit):
    with sqlite3.connect(database) as connection:
        runs = connection.execute("SELECT id, station, location, result, exit_status FROM runs WHERE unit = ?",
                                  (unit,)).fetchall()
        assert len(runs) == 1, runs
        steps = connection.execute("SELECT line, name, value, low, high, status, detail, units FROM steps "
                                   "WHERE run = ? ORDER BY seq", (runs[0][0],)).fetchall()
    return runs[0], steps


def program_of(database, unit):
    with sqlite3.connect(database) as connection:
        return connection.execute("SELECT program, revision, script_sha256 FROM runs WHERE unit = ?",
                                  (unit,)).fetchone()


def test_a_session_is_one_run_of_the_unit_with_tests_and_measurements_as_steps(pytester, station):
    database = station / "results.db"
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                           f"--quorvel-unit={UNIT}", "--quorvel-station", "line 3")
    result.assert_outcomes(passed=2, failed=2, skipped=1)
    run, steps = steps_of(database, UNIT)
    assert run[1:] == ("line 3", "", "fail", 1)  # no test opened a board: no place to name
    # Each step named by its test's node id; a measurement by its test's and its own name, with its units.
    assert steps == [
        (1, "test_session.py::test_supply supply", "5.02", 4.75, 5.25, "ok", "", "V"),
        (2, "test_session.py::test_supply", "passed", None, None, "ok", "", None),
        (3, "test_session.py::test_reference ref", "2.4", 2.45, 2.55, "expectation-failed", "", "V"),
        (4, "test_session.py::test_reference", "failed", None, None, "measurement-failed", steps[3][6], None),
        (5, "test_session.py::test_plain_failure", "failed", None, None, "expectation-failed", steps[4][6], None),
        (6, "test_session.py::test_skipped", "skipped", None, None, "skipped", steps[5][6], None),
        (7, "test_session.py::test_last", "passed", None, None, "ok", "", None),
    ]
    # The program: the test file's name and a hash of its name and contents.
    contents = (pytester.path / "test_session.py").read_bytes()
    digest = hashlib.sha256(b"test_session.py\0" + contents + b"\0").hexdigest()
    assert program_of(database, UNIT) == ("test_session.py", f"sha256:{digest[:12]}", digest)
    assert "ref = 2.4 V is outside its limits" in steps[3][6]
    assert "one is not two" in steps[4][6]
    assert "no fixture for it" in steps[5][6]

    # quorvel itself answers for the unit from the same store.
    history = quorvel("--results", f"sqlite:{database}", "--format", "json", "results", "--unit", UNIT)
    assert history.returncode == 0, history.stderr
    runs = [json.loads(line) for line in history.stdout.splitlines()]
    assert [(r["unit"], r["station"], r["result"]) for r in runs] == [(UNIT, "line 3", "fail")]
    assert {s["command"] for s in runs[0]["failing_steps"]} >= {
        "test_session.py::test_reference ref", "test_session.py::test_plain_failure"}

    # A failed measurement fails once in the summary: as itself, not also as its test.
    summary = quorvel("--results", f"sqlite:{database}", "--format", "json", "results", "--summary")
    assert summary.returncode == 0, summary.stderr
    [line3] = [json.loads(line) for line in summary.stdout.splitlines()]
    assert line3["program"] == "test_session.py"
    assert sorted((s["step"], s["failed_runs"]) for s in line3["failing_steps"]) == [
        ("test_session.py::test_plain_failure", 1), ("test_session.py::test_reference ref", 1)]


def test_a_passing_session_is_a_passing_run_and_each_session_a_run_of_its_own(pytester, station):
    database = station / "results.db"
    pytester.makepyfile(test_session="def test_one(quorvel_measure):\n    quorvel_measure('v', 1, low=0, high=2)\n")
    for _ in range(2):
        pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                      "--quorvel-unit=SN-P").assert_outcomes(passed=1)
    with sqlite3.connect(database) as connection:
        results = connection.execute("SELECT result, exit_status FROM runs WHERE unit = 'SN-P'").fetchall()
        ids = connection.execute("SELECT count(DISTINCT id) FROM runs").fetchone()[0]
    assert results == [("pass", 0), ("pass", 0)]
    assert ids == 2


def test_the_program_and_its_revision_are_given_on_the_command_line_and_checked_at_the_door(pytester, station):
    database = station / "results.db"
    pytester.makepyfile(test_session="def test_one():\n    pass\n")
    pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                  "--quorvel-unit=SN-G", "--quorvel-program=power-board",
                                  "--quorvel-revision=7").assert_outcomes(passed=1)
    program, revision, sha = program_of(database, "SN-G")
    assert (program, revision) == ("power-board", "7")
    assert len(sha) == 64  # the files' hash is kept whatever the revision is called
    refused = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                            "--quorvel-unit=SN-G", "--quorvel-program=" + "p" * 201)
    assert refused.ret == pytest.ExitCode.USAGE_ERROR
    refused.stderr.fnmatch_lines(["*--quorvel-program: program is 201 characters long; at most 200*"])


def test_a_session_of_many_files_names_those_that_fit_and_counts_the_rest(pytester, station):
    database = station / "results.db"
    (pytester.path / "test_session.py").unlink()
    pytester.makepyfile(**{f"test_power_supply_rail_{i:02d}": "def test_one():\n    pass\n" for i in range(30)})
    pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                  "--quorvel-unit=SN-M").assert_outcomes(passed=30)
    program, _revision, _sha = program_of(database, "SN-M")
    assert len(program) <= 200, program
    assert program.startswith("test_power_supply_rail_00.py test_power_supply_rail_01.py "), program
    named = program.count(".py")
    assert program.endswith(f" +{30 - named} more"), program


def test_a_failing_clean_up_is_its_tests_step_and_makes_the_run_an_error(pytester, station):
    database = station / "results.db"
    pytester.makepyfile(test_session="""
        import pytest

        @pytest.fixture
        def clean_up():
            yield
            raise RuntimeError("the fixture could not be put back")

        def test_passes_then_its_clean_up_fails(clean_up):
            pass
    """)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                           "--quorvel-unit=SN-T")
    result.assert_outcomes(passed=1, errors=1)
    run, steps = steps_of(database, "SN-T")
    assert run[3] == "error"
    assert steps == [(1, "test_session.py::test_passes_then_its_clean_up_fails", "error", None, None, "error",
                      "RuntimeError: the fixture could not be put back", None)]


def test_a_store_out_of_reach_keeps_the_run_in_the_spool_until_it_is_flushed(pytester, station):
    # Out of reach: its folder is a file.
    blocked = station / "blocked"
    blocked.write_text("not a folder")
    database = blocked / "results.db"
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                           "--quorvel-unit=SN-S")
    result.assert_outcomes(passed=2, failed=2, skipped=1)
    assert result.ret == 1  # where the record went does not change the session's outcome
    result.stderr.fnmatch_lines(["quorvel: the run was not recorded: *1 run waits to be sent from *spool.db*"])

    env = dict(os.environ, XDG_DATA_HOME=str(station / "data"))
    tool = folder("QUORVEL_TEST_TOOL")
    # Another store never gets it: it waits for its own.
    elsewhere = subprocess.run([tool, "--results", f"sqlite:{station / 'other.db'}", "results", "--flush"],
                               capture_output=True, text=True, timeout=120, env=env)
    assert elsewhere.returncode == 3 and "1 run waits for other stores" in elsewhere.stderr, elsewhere.stderr
    blocked.unlink()
    flushed = subprocess.run([tool, "--results", f"sqlite:{database}", "results", "--flush"],
                             capture_output=True, text=True, timeout=120, env=env)
    assert flushed.returncode == 0, flushed.stderr
    run, steps = steps_of(database, "SN-S")
    assert run[3] == "fail" and len(steps) == 7


def test_a_url_that_is_not_one_is_a_usage_error(pytester, station):
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-results=mysql://x")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    result.stderr.fnmatch_lines(["*--quorvel-results: 'mysql://x' is not sqlite:PATH, postgresql://... or none*"])


# A name a store would refuse is a usage error before any test runs, as
# quorvel refuses it: a name given in bytes that are not UTF-8 (Python
# carries them as surrogate escapes) is named, never a failed cast at the
# session's end that loses the run.
@pytest.mark.parametrize("option, value, said", [
    ("--quorvel-unit", os.fsdecode(b"SN-\xe9"), "--quorvel-unit: unit is not UTF-8 (byte 0xE9 at byte 4)"),
    ("--quorvel-unit", "U" * 201, "--quorvel-unit: unit is 201 characters long; at most 200"),
    ("--quorvel-station", os.fsdecode(b"line\xff"), "--quorvel-station: station is not UTF-8"),
    ("--quorvel-station", "\u00e9" * 201, "--quorvel-station: station is 201 characters long; at most 200"),
], ids=["unit-latin1", "unit-long", "station-latin1", "station-long"])
def test_a_name_a_store_would_refuse_is_a_usage_error_before_any_test(pytester, station, option, value, said):
    database = station / "results.db"
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                           "--quorvel-unit=SN-1", f"{option}={value}")
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    result.stderr.fnmatch_lines([f"*{said}*"])
    assert not database.exists(), "nothing recorded"


def test_the_longest_names_are_taken_and_recorded(pytester, station):
    database = station / "results.db"
    unit = "\U0001F600" * 200
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results=sqlite:{database}",
                                           f"--quorvel-unit={unit}", f"--quorvel-station={'s' * 200}")
    result.assert_outcomes(passed=2, failed=2, skipped=1)
    with sqlite3.connect(database) as connection:
        assert connection.execute("SELECT unit, station FROM runs").fetchall() == [(unit, "s" * 200)]


def test_tags_are_checked_by_the_tools_own_rule():
    """For the plugin's tags: the bound on their number and each name's, as quorvel applies them."""
    from quorvel import _core
    assert _core.tags_problem([(b"lot", b"L1"), (b"operator", "an\u00e1".encode())]) is None
    assert _core.tags_problem([(b"k%d" % i, b"v") for i in range(101)]) == "101 tags; a run carries at most 100"
    assert _core.tags_problem([(b"op", b"\xe9")]) == "tag op: tag value is not UTF-8 (byte 0xE9 at byte 1)"
    assert _core.tags_problem([(b"lot", b"1"), (b"lot", b"2")]) == "tags: the key lot is given twice"


def test_quorvel_results_from_the_environment_and_none(pytester, station, monkeypatch):
    database = station / "env.db"
    monkeypatch.setenv("QUORVEL_RESULTS", f"sqlite:{database}")
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-unit=SN-E").assert_outcomes(
        passed=2, failed=2, skipped=1)
    assert steps_of(database, "SN-E")[0][3] == "fail"
    pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-results=none", "--quorvel-unit=SN-N")
    with sqlite3.connect(database) as connection:
        assert connection.execute("SELECT count(*) FROM runs WHERE unit = 'SN-N'").fetchone()[0] == 0


# --- PostgreSQL ------------------------------------------------------------------------

@pytest.fixture(scope="module")
def private_postgres():
    """A PostgreSQL server of this test module's own, as tests/results'
    harness starts one: initdb into a temporary folder, its socket there and
    no TCP port, run as nobody when the tests run as root. Yields the URI of
    its database."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    if not found:
        pytest.fail("no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps.sh installs it)")
    bin_dir = os.path.dirname(found[-1])
    root = tempfile.mkdtemp(prefix="quorvel-pg-", dir="/tmp")
    os.chmod(root, 0o711)
    as_owner = []
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(root, nobody.pw_uid, nobody.pw_gid)
        as_owner = ["/usr/sbin/runuser", "-u", "nobody", "--"]

    # The server is not ours to sanitize: under a sanitizer build the tests
    # preload its runtime, which initdb and the server must not inherit.
    server_env = {key: value for key, value in os.environ.items()
                  if key != "LD_PRELOAD" and not key.endswith("SAN_OPTIONS")}
    server_env["LC_ALL"] = "C.UTF-8"

    def run(*argv: str) -> None:
        done = subprocess.run(as_owner + list(argv), capture_output=True, text=True, timeout=120, env=server_env)
        assert done.returncode == 0, f"{argv[0]}: {done.stderr}{done.stdout}"

    data = os.path.join(root, "data")
    try:
        run(os.path.join(bin_dir, "initdb"), "-D", data, "-A", "trust", "-U", "quorvel", "-E", "UTF8", "--no-sync",
            "--no-instructions")
        run(os.path.join(bin_dir, "pg_ctl"), "-D", data, "-l", os.path.join(root, "server.log"), "-o",
            f"-k {root} -c listen_addresses='' -c fsync=off", "-w", "-t", "60", "start")
        try:
            yield f"postgresql:///postgres?host={root}&user=quorvel"
        finally:
            run(os.path.join(bin_dir, "pg_ctl"), "-D", data, "-m", "fast", "-w", "stop")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def test_a_session_is_recorded_in_postgresql_as_in_sqlite(pytester, station, private_postgres):
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", f"--quorvel-results={private_postgres}",
                                           f"--quorvel-unit={UNIT}", "--quorvel-station", "line 3")
    result.assert_outcomes(passed=2, failed=2, skipped=1)
    assert "quorvel:" not in result.stderr.str(), result.stderr.str()  # recorded, nothing spooled
    history = quorvel("--results", private_postgres, "--format", "json", "results", "--unit", UNIT)
    assert history.returncode == 0, history.stderr
    runs = [json.loads(line) for line in history.stdout.splitlines()]
    assert [(r["unit"], r["station"], r["result"], r["exit"]) for r in runs] == [(UNIT, "line 3", "fail", 1)]
    failing = {step["command"]: step for step in runs[0]["failing_steps"]}
    # A skipped test is a step of the run, but not a failing one.
    assert set(failing) == {"test_session.py::test_reference ref", "test_session.py::test_reference",
                            "test_session.py::test_plain_failure"}
    measured = failing["test_session.py::test_reference ref"]
    assert (measured["value"], measured["low"], measured["high"], measured["line"]) == ("2.4", 2.45, 2.55, 3)


def test_a_step_is_the_cores_step_record_with_the_outcome_tables_names():
    """The plugin writes the core's step record: its outcome by the outcome
    table's name (an older store's name reads as it), nothing else; times in
    seconds since the epoch, as time.time() gives them."""
    from quorvel import _core
    step = _core.StepRecord(name="t m", line=2, command="t m", value="5.0", low=1, units="V", outcome="fail",
                            started=1.5, ended=2.25)
    assert (step.name, step.line, step.value, step.low, step.high, step.units) == ("t m", 2, "5.0", 1.0, None, "V")
    assert (step.outcome, step.started, step.ended) == ("expectation-failed", 1.5, 2.25)
    for row in _core.outcomes():
        step.outcome = row["name"]
        assert step.outcome == row["name"]
    with pytest.raises(ValueError, match="'failed' is not the name of an outcome"):
        _core.StepRecord(outcome="failed")
    with pytest.raises(ValueError, match="'passed' is not the name of an outcome"):
        step.outcome = "passed"
    assert _core.StepRecord().outcome == "ok"
