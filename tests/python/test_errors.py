"""Every failure is an exception of its own, a subclass of quorvel.Error with
the exit status `quorvel` gives it; bad arguments are ValueError before
anything is sent."""

from __future__ import annotations

import json

import pytest

import quorvel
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
