"""examples/production_test.py passes on the simulated board and fails on a
simulated fault."""

from __future__ import annotations

import os
import re
import subprocess

import pytest

from conftest import PYTHON, folder


def run_example(tmp_path, env_changes):
    env = dict(os.environ, **env_changes)
    report = tmp_path / "station.xml"
    result = subprocess.run([PYTHON, "-m", "pytest", "-p", "no:cacheprovider", "-q", f"--junitxml={report}",
                             os.path.join(folder("QUORVEL_TEST_EXAMPLES"), "production_test.py")],
                            env=env, capture_output=True, text=True, timeout=240, cwd=tmp_path)
    return result, report.read_text() if report.exists() else ""


def test_passes_on_the_simulated_board(tmp_path):
    result, report = run_example(tmp_path, {})
    assert result.returncode == 0, result.stdout + result.stderr
    assert "28 passed" in result.stdout
    # Suite properties named after each test (the schema has none in a testcase).
    assert len(re.findall(r'<property name="[^"]+ quorvel_board" value="sim-0" />', report)) == 28
    # Each ladder step's measurement and its limits.
    for channel, nominal in enumerate(round(k * 1023 / 7) for k in range(8)):
        for name, value in [(f"adc{channel}.low", nominal - 20), (f"adc{channel}.high", nominal + 20),
                            (f"adc{channel}.unit", "counts")]:
            assert f' {name}" value="{value}" />' in report, name
    # What a CI importer checks it against: the engines' published schema.
    checked = subprocess.run(["xmllint", "--noout", "--schema", folder("QUORVEL_TEST_JUNIT_SCHEMA"),
                              str(tmp_path / "station.xml")], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stderr


@pytest.mark.parametrize("fault, failing", [
    ({"QUORVEL_SIM_HOLD": "B3:0"}, ["test_loopback_selftest", "B3/C3 stuck low"]),
    ({"QUORVEL_SIM_ADC": "5:700"}, ["test_adc_ladder[5]", "adc5 = 700 counts is outside its limits 711:751"]),
])
def test_fails_on_a_simulated_fault(tmp_path, fault, failing):
    result, report = run_example(tmp_path, fault)
    assert result.returncode == 1, result.stdout + result.stderr
    for text in failing:
        assert text in result.stdout
