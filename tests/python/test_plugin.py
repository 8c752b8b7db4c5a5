"""The pytest plugin in pytest runs of their own: its fixtures, its options,
a run that must pass and one that must fail."""

from __future__ import annotations

import pytest

from conftest import folder

pytest_plugins = ["pytester"]

PASSING = """
import pytest, quorvel

def test_ports_and_outside_world(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    quorvel_sim.set_input("A", 0xC3)
    assert quorvel_board.read("A") == 0xC3
    quorvel_sim.loopback(False)
    quorvel_sim.set_input("C", 0x42)
    assert quorvel_board.read("C") == 0x42

def test_state_is_reset_between_tests(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    assert quorvel_board.read("A") == 0xFF
    assert quorvel_board.read("C") == 0xFF

def test_adc_and_lcd(quorvel_board, quorvel_sim):
    quorvel_board.mode("adc")
    quorvel_sim.set_adc(3, 512)
    assert quorvel_board.adc(3) == 512
    quorvel_board.mode("stn")
    quorvel_board.lcd("ﾃｽﾄ", at=20)
    assert quorvel_sim.lcd_lines()[1] == "ﾃｽﾄ" + " " * 17

def test_faults(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    quorvel_sim.fault("no-reply")
    with pytest.raises(quorvel.NoReply):
        quorvel_board.read("B")
    quorvel_sim.fault("none")
    quorvel_sim.plug(False)
    with pytest.raises(quorvel.NoReply):
        quorvel_board.read("B")
    with pytest.raises(quorvel.NoBoard):
        quorvel.open(sim=True)
    quorvel_sim.plug(True)
    with pytest.raises(ValueError):
        quorvel_sim.fault("smoke")

def test_options(quorvel_board, request):
    assert (quorvel_board.checksum, quorvel_board.no_reply) == (
        request.config.getoption("--quorvel-checksum"), request.config.getoption("--quorvel-no-reply"))
    quorvel_board.mode("pio")
    quorvel_board.direction("B", 0x00)
    quorvel_board.write("B", 0x3C)
    assert quorvel_board.read("C") == 0x3C
"""


@pytest.mark.parametrize("options", [[], ["--quorvel-checksum"], ["--quorvel-no-reply"],
                                     ["--quorvel-checksum", "--quorvel-no-reply"]])
def test_a_run_that_must_pass(pytester, options):
    pytester.makepyfile(test_station=PASSING)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", *options)
    result.assert_outcomes(passed=5)
    result.stdout.fnmatch_lines(["quorvel 1.0.0: quorvel_board on the simulated board"])


def test_a_run_that_must_fail_reads_in_hex_and_records_the_board(pytester):
    pytester.makepyfile(test_station="""
        def test_wrong_value(quorvel_board, quorvel_sim):
            quorvel_board.mode("pio")
            quorvel_sim.set_input("A", 0x3C)
            assert quorvel_board.read("A") == 0x00
    """)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--junitxml=station.xml")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*0x3C == 0x00*", "*read     00111100 (0x3C)*", "*expected 00000000 (0x00)*"])
    report = (pytester.path / "station.xml").read_text()
    assert '<property name="test_station.py::test_wrong_value quorvel_board" value="sim-0" />' in report
    assert 'failures="1"' in report


def test_quorvel_board_option_runs_the_same_tests_on_a_real_board(pytester, monkeypatch):
    monkeypatch.setenv("LD_LIBRARY_PATH", folder("QUORVEL_TEST_RACK_DIR"))
    monkeypatch.setenv("SUBSTITUTE_RACK_BOARDS", "3")
    pytester.makepyfile(test_station="""
        def test_loopback(quorvel_board):
            assert not quorvel_board.sim and quorvel_board.instance == 2
            quorvel_board.mode("pio")
            quorvel_board.direction("C", 0x00)
            quorvel_board.write("C", 0x81)
            assert quorvel_board.read("B") == 0x81
    """)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-board", "2", "--junitxml=station.xml")
    result.assert_outcomes(passed=1)
    result.stdout.fnmatch_lines(["quorvel 1.0.0: quorvel_board on board 2"])
    assert '<property name="test_station.py::test_loopback quorvel_board" value="1-3" />' in \
        (pytester.path / "station.xml").read_text()
