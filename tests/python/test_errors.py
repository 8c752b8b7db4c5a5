"""Every failure is an exception of its own, a subclass of quorvel.Error with
the exit status `quorvel` gives it; bad arguments are ValueError before
anything is sent."""

from __future__ import annotations

import json

import pytest

import quorvel
import quorvel.errors
from quorvel import _core
from conftest import SUBSTITUTE_PRELUDE, folder, run_python


def test_each_failure_has_its_class_and_exit_status():
    table = {quorvel.NoBoard: 3, quorvel.NoReply: 4, quorvel.BoardError: 5, quorvel.BadReply: 5}
    for kind, status in table.items():
        assert issubclass(kind, quorvel.Error) and kind.exit_status == status


def test_no_board_when_unplugged_or_absent(quorvel_sim):
    with pytest.raises(quorvel.NoBoard, match="board 1"):
        quorvel.open(1, sim=True)
    quorvel_sim.plug(False)
    with pytest.raises(quorvel.NoBoard, match="unplugged"):
        quorvel.open(sim=True)


def test_no_board_names_the_loaders_cause_when_there_is_no_library():
    child = run_python("""
        import quorvel
        for call in (quorvel.boards, quorvel.open):
            try:
                call()
            except quorvel.NoBoard as error:
                print(error.exit_status, error)
    """, library_dir="/nonexistent", env={"QUORVEL_SIM_DIR": "/nonexistent"})
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 2
    assert all(line.startswith("3 cannot load libmpusbapi.so: ") for line in lines)


def test_no_board_when_the_simulated_board_is_not_installed(tmp_path):
    child = run_python("""
        import quorvel
        try:
            quorvel.open(sim=True)
        except quorvel.NoBoard as error:
            print(error)
    """, env={"QUORVEL_SIM_DIR": str(tmp_path)})
    assert child.stdout.startswith(f"cannot load the simulated board's library {tmp_path}/libmpusbapi.so"), child.stderr


def test_no_reply_from_a_silent_board_and_a_broken_link(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    quorvel_sim.fault("no-reply")
    with pytest.raises(quorvel.NoReply, match=r'no reply to "PI02" within 3 s'):
        quorvel_board.read("C")
    quorvel_sim.fault("none")
    assert quorvel_board.read("C") == 0xFF
    quorvel_sim.plug(False)
    with pytest.raises(quorvel.NoReply, match="board unplugged"):
        quorvel_board.read("C")


@pytest.mark.parametrize("mode, call, code, meaning", [
    ("pio", lambda b: b.adc(0), 4, "not available in the current mode"),
    ("adc", lambda b: b.read("A"), 4, "not available in the current mode"),
    ("pio", lambda b: b.raw("XX00"), 1, "unknown command code"),
    ("pio", lambda b: b.raw("PI03"), 3, "malformed or out of range"),
])
def test_board_error_carries_the_code_and_its_meaning(quorvel_board, quorvel_sim, mode, call, code, meaning):
    quorvel_board.mode(mode)
    with pytest.raises(quorvel.BoardError, match=meaning) as caught:
        call(quorvel_board)
    assert caught.value.code == code and caught.value.reply == f"ER0{code}\r"


@pytest.mark.parametrize("call, reply", [
    ("board.read('A')", "PI01FF"),
    ("board.adc(2)", "AD0103FF"),
    ("board.direction('B', 0)", "PI0100"),
    ("board.raw('PI00')", "AD00"),
    ("board.read('A')", "PI0"),
    ("board.read('A')", "PI00G1"),
    ("board.adc(2)", "AD02"),
    ("board.adc(2)", "AD020FFF"),
])
def test_bad_reply_for_a_reply_that_does_not_answer(call, reply):
    child = run_python(SUBSTITUTE_PRELUDE + f"""
import json
board = quorvel.open()
queue_reply({reply!r} + "\\r")
try:
    {call}
except quorvel.BadReply as error:
    print(json.dumps([error.exit_status, error.reply, str(error)]))
""", library_dir=folder("QUORVEL_TEST_SUBSTITUTE_DIR"))
    assert child.returncode == 0, child.stderr
    status, received, message = json.loads(child.stdout)
    assert status == 5 and received == reply + "\r" and "does not answer" in message
    assert reply in message, "the message names the reply and the frame it was read for"


def test_a_reply_left_behind_by_a_no_reply_frame_is_read_away():
    child = run_python(SUBSTITUTE_PRELUDE + """
board = quorvel.open(no_reply=True)
board.direction('B', 0)
queue_reply("PD0100\\r")  # sent although the frame wanted none
queue_reply("PI00A5\\r")
print(int(board.read('A')))
""", library_dir=folder("QUORVEL_TEST_SUBSTITUTE_DIR"))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == str(0xA5)


def test_no_board_gives_the_librarys_reason_or_a_generic_one(quorvel_sim):
    with pytest.raises(quorvel.NoBoard) as caught:
        quorvel.open(7, sim=True)
    assert "cannot open board 7 of the simulated board: " in str(caught.value)
    assert "no board 7" in str(caught.value), "the simulated library's own sentence"
    child = run_python("""
import quorvel
import quorvel.errors
from quorvel import _core
try:
    quorvel.open()
except quorvel.NoBoard as error:
    print(error)
""", library_dir=folder("QUORVEL_TEST_SUBSTITUTE_DIR"), env={"SUBSTITUTE_FAIL_OPEN": "1"})
    assert child.stdout.strip() == "cannot open board 0: the USB library does not say why", child.stderr


def test_timeout_ms_bounds_the_wait_for_a_reply(quorvel_sim):
    import time
    quorvel_sim.fault("no-reply")
    with quorvel.open(sim=True, timeout_ms=200) as board:
        started = time.monotonic()
        with pytest.raises(quorvel.NoReply, match=r'no reply to "PI02" within 200 ms'):
            board.read("C")
        # The default wait is 3 s: well before it, even on a loaded machine.
        assert time.monotonic() - started < 2.5
    for bad in (0, -1, True, 1.5, "200", 3_600_001):
        with pytest.raises(ValueError, match="timeout_ms"):
            quorvel.open(sim=True, timeout_ms=bad)


BAD_CALLS = [
    "board.direction('D', 0)", "board.direction('B', 256)", "board.write('B', -1)", "board.write('B', True)",
    "board.write(None, 1)", "board.read(3)", "board.adc(8)", "board.adc('1')", "board.mode('xyz')",
    "board.mode(1)", "board.lcd('漢字')", "board.lcd('ok~')", "board.lcd('x' * 81)", "board.lcd('ab', at=79)", "board.lcd('a', at=80)",
    "board.lcd(b'abc')", "board.raw('')", "board.raw('PI\\r01')", "board.raw('PI01€')",
    "quorvel.open(instance=-1)", "quorvel.open(instance=256)",
]


def test_bad_arguments_are_value_errors_and_nothing_is_sent():
    child = run_python(SUBSTITUTE_PRELUDE + f"""
board = quorvel.open()
before = log()
for call in {BAD_CALLS!r}:
    try:
        eval(call)
        print("accepted:", call)
    except ValueError as error:
        print("refused:", call, "--", error)
print("calls after opening:", repr(log()[len(before):]))
""", library_dir=folder("QUORVEL_TEST_SUBSTITUTE_DIR"))
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert [line for line in lines if line.startswith("accepted")] == []
    assert len([line for line in lines if line.startswith("refused")]) == len(BAD_CALLS)
    assert lines[-1] == "calls after opening: ''"


def test_bad_reply_from_the_simulated_board_cutting_its_replies_short(quorvel_board, quorvel_sim):
    quorvel_board.mode("pio")
    quorvel_sim.fault("short")
    with pytest.raises(quorvel.BadReply, match='does not answer PI01'):
        quorvel_board.read("B")


def test_each_outcome_that_raises_is_a_class_with_its_exit_status():
    """The exceptions are the outcome table's: one class per outcome that raises, with its exit status."""
    raising = [row for row in _core.outcomes() if row["exception"]]
    assert {row["exception"] for row in raising} == {"NoBoard", "NoReply", "BoardError", "BadReply"}
    for row in raising:
        kind = getattr(quorvel.errors, row["exception"])
        assert issubclass(kind, quorvel.Error) and kind.exit_status == row["exit_status"], row
