"""Boards by the place they are plugged in, from Python and pytest: a rack of
boards at chosen USB port paths (the tests' substitute rack, each board the
firmware model), an older library that cannot say where boards are, and a
rack replugged while a board is opened."""

from __future__ import annotations

import pytest

from conftest import folder, run_python

pytest_plugins = ["pytester"]

# Three boards: instance 0 at 1-1.4 and 1 at 1-1.5 (behind a hub), 2 at 2-3.
RACK = {"SUBSTITUTE_RACK_BOARDS": "3", "SUBSTITUTE_RACK_LOCATIONS": "1-1.4,1-1.5,2-3"}


def on_rack(code: str, env=None, library: str = "QUORVEL_TEST_RACK_DIR"):
    child = run_python(code, folder(library), {**RACK, **(env or {})})
    assert child.returncode == 0, child.stderr
    return child.stdout.splitlines()


def test_boards_give_each_instance_with_its_location(tmp_path):
    assert on_rack("""
        import quorvel
        boards = quorvel.boards()
        print(boards == [0, 1, 2], [(b.instance, b.location) for b in boards])
        print(repr(boards[2]))
    """) == ["True [(0, '1-1.4'), (1, '1-1.5'), (2, '2-3')]", "BoardPlace(instance=2, location='2-3')"]


def test_open_by_location_opens_the_board_plugged_in_there(tmp_path):
    log = tmp_path / "calls.log"
    assert on_rack("""
        import quorvel
        with quorvel.open(location="2-3") as board:
            board.mode("pio")
            print(board.instance, board.location)
        with quorvel.open(1) as board:
            print(board.instance, board.location)
    """, {"SUBSTITUTE_LOG": str(log)}) == ["2 2-3", "1 1-1.5"]
    writes = [line for line in log.read_text().splitlines() if line.startswith("write ")]
    assert writes == ["write 2 MD00"]


@pytest.mark.parametrize("arguments, raised", [
    ("location='9-9'",
     "NoBoard: no board is attached at 9-9 (boards are attached at 1-1.4, 1-1.5, 2-3)"),
    ("location='1-1/4'", "ValueError: location must be a USB port path such as '1-1.4' (or 'sim-0'), not '1-1/4'"),
    ("location=14", "ValueError: location must be a USB port path such as '1-1.4' (or 'sim-0'), not 14"),
    ("1, location='1-1.4'", "ValueError: give the board's instance or its location, not both"),
])
def test_a_location_nobody_is_at_or_that_is_no_location_is_refused(tmp_path, arguments, raised):
    log = tmp_path / "calls.log"
    assert on_rack(f"""
        import quorvel
        try:
            quorvel.open({arguments})
        except (quorvel.NoBoard, ValueError) as error:
            print(type(error).__name__ + ": " + str(error))
    """, {"SUBSTITUTE_LOG": str(log)}) == [raised]
    assert not log.exists() or "open" not in log.read_text()


# The rack is replugged the moment a board is opened: instances 0 and 2 swap
# places. The board opened for 1-1.4 is at 2-3 by then: refused, let go,
# never written to.
def test_a_board_that_moved_while_it_was_opened_is_never_driven(tmp_path):
    log = tmp_path / "calls.log"
    out = on_rack("""
        import quorvel
        try:
            quorvel.open(location="1-1.4")
        except quorvel.NoBoard as error:
            print(error)
    """, {"SUBSTITUTE_LOG": str(log), "SUBSTITUTE_RACK_REPLUG_AT_OPEN": "1"})
    assert out == ["cannot open board 0: the boards were replugged: the board opened as instance 0 is now at 2-3, "
                   "not at 1-1.4; nothing was sent to it (run again to find the board at 1-1.4)"]
    calls = log.read_text().splitlines()
    assert not [line for line in calls if line.startswith("write ")]
    assert "close 0" in calls


def test_an_older_library_lists_boards_without_locations():
    assert on_rack("""
        import quorvel
        print([(b.instance, b.location) for b in quorvel.boards()])
        with quorvel.open(1) as board:
            print(board.location)
        try:
            quorvel.open(location="1-1.4")
        except quorvel.NoBoard as error:
            print(error)
    """, library="QUORVEL_TEST_OLDER_RACK_DIR") == [
        "[(0, None), (1, None), (2, None)]",
        "None",
        "the USB library loaded cannot tell where boards are plugged in (it has no _MPUSBGetDeviceLocation); "
        "use instance numbers, or install a newer libmpusbapi.so"]


def test_quorvel_board_option_takes_a_location(pytester, monkeypatch):
    monkeypatch.setenv("LD_LIBRARY_PATH", folder("QUORVEL_TEST_RACK_DIR"))
    for name, value in RACK.items():
        monkeypatch.setenv(name, value)
    pytester.makepyfile(test_station="""
        def test_the_board_at_the_port(quorvel_board):
            assert (quorvel_board.instance, quorvel_board.location) == (1, "1-1.5")
            quorvel_board.mode("pio")
            assert quorvel_board.read("A") == 0xFF
    """)
    result = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-board", "1-1.5")
    result.assert_outcomes(passed=1)

    refused = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-board", "1-1/5")
    assert refused.ret == pytest.ExitCode.USAGE_ERROR
    refused.stderr.fnmatch_lines(["*'1-1/5' is not a board number (0-255) or a location such as 1-1.4*"])

    absent = pytester.runpytest_subprocess("-p", "no:cacheprovider", "--quorvel-board", "1-1.9")
    absent.assert_outcomes(errors=1)
    absent.stdout.fnmatch_lines(["*NoBoard: no board is attached at 1-1.9*"])
