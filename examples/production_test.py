"""Production test of a Quorvel board, with pytest and the quorvel plugin.

The loopback plug must be fitted on ports B and C; the A/D inputs are wired to
the test fixture's resistor ladder (channel k at k/7 of full scale).

    python3 -m pytest examples/production_test.py                    # the simulated board
    python3 -m pytest examples/production_test.py --quorvel-board 0 --junitxml=station.xml \
        --quorvel-unit SN1234 --quorvel-results sqlite:/var/lib/quorvel/results.db

(From the build tree, with PYTHONPATH=build/python.)  The JUnit XML report
records where the board each test ran on is plugged in, the unit, the station
and its tags (from the station's quorvel.toml, as quorvel reads it), and each
A/D measurement with its limits, for the station's result file; with a named
unit the session is a run of the unit in the results store.
"""

import pytest

AD_FULL_SCALE = 1023
AD_TOLERANCE = 20  # counts either side of the ladder's nominal value
PATTERNS = [0x00, 0xFF, 0x55, 0xAA, 0x0F, 0xF0]


@pytest.fixture
def board(quorvel_board):
    """The board under test in PIO mode, left in PIO mode with every line an input."""
    quorvel_board.mode("pio")
    yield quorvel_board
    quorvel_board.mode("pio")
    for port in "ABC":
        quorvel_board.direction(port, 0xFF)


def test_loopback_selftest(board):
    report = board.selftest()
    assert report.passed, str(report)


@pytest.mark.parametrize("driver, listener", [("B", "C"), ("C", "B")])
@pytest.mark.parametrize("value", PATTERNS)
def test_port_drives_through_the_plug(board, driver, listener, value):
    board.direction(listener, 0xFF)
    board.direction(driver, 0x00)
    board.write(driver, value)
    assert board.read(listener) == value


@pytest.mark.parametrize("value", PATTERNS)
def test_port_a_outputs(board, value):
    board.direction("A", 0x00)
    board.write("A", value)
    assert board.read("A") == value


@pytest.mark.parametrize("channel", range(8))
def test_adc_ladder(board, quorvel_measure, channel):
    board.mode("adc")
    nominal = round(channel * AD_FULL_SCALE / 7)
    quorvel_measure(f"adc{channel}", board.adc(channel), low=nominal - AD_TOLERANCE, high=nominal + AD_TOLERANCE,
                    units="counts")


def test_lcd_takes_every_line(board):
    board.mode("stn")
    for line, text in enumerate(["QUORVEL TEST", "ﾃｽﾄ ﾁｭｳ", "0123456789ABCDEFGHIJ", "OK"]):
        board.lcd(text, at=line * 20)
