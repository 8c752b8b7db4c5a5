"""Boards in threads: every transfer runs outside the interpreter's lock, so
boards of a rack work at the same time; a board's calls are its own."""

from __future__ import annotations

from conftest import folder, run_python

# Each thread opens its own board of the rack and reads a port: one read
# each, all of which must be inside the library at the same time.
MEETING = """
import threading, quorvel
boards = [quorvel.open(i) for i in range({count})]
results, errors = {{}}, []
def work(board):
    try:
        results[board.instance] = board.read("C")
    except quorvel.Error as error:
        errors.append(type(error).__name__)
threads = [threading.Thread(target=work, args=(board,)) for board in boards]
{start}
print(sorted(results.items()), sorted(errors))
"""
TOGETHER = "for t in threads: t.start()\nfor t in threads: t.join()"
ONE_AFTER_ANOTHER = "for t in threads: t.start(); t.join()"


def rack(meet: int) -> dict:
    return {"SUBSTITUTE_RACK_BOARDS": "4", "SUBSTITUTE_RACK_MEET": str(meet)}


def test_four_boards_in_four_threads_transfer_at_the_same_time():
    child = run_python(MEETING.format(count=4, start=TOGETHER), folder("QUORVEL_TEST_RACK_DIR"), rack(4))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "[(0, 0xFF), (1, 0xFF), (2, 0xFF), (3, 0xFF)] []"


def test_the_meeting_fails_when_transfers_cannot_overlap():
    # The same rack proves nothing unless a caller that keeps the others out
    # is caught: one read at a time never meets its partner.
    child = run_python(MEETING.format(count=2, start=ONE_AFTER_ANOTHER), folder("QUORVEL_TEST_RACK_DIR"), rack(2))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "[(1, 0xFF)] ['NoReply']"


def test_boards_in_threads_keep_their_own_values():
    child = run_python("""
        import threading, quorvel
        failures = []
        def work(instance):
            with quorvel.open(instance) as board:
                board.mode("pio")
                board.direction("B", 0x00)
                for step in range(200):
                    value = (instance * 64 + step) & 0xFF
                    board.write("B", value)
                    got = board.read("C")
                    if got != value:
                        failures.append((instance, step, got))
        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads: t.start()
        for t in threads: t.join()
        print(failures)
    """, folder("QUORVEL_TEST_RACK_DIR"), rack(0))
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "[]"


def test_more_than_eight_boards_open_at_once():
    child = run_python("""
        import quorvel
        boards = [quorvel.open(i) for i in range(40)]
        for board in boards:
            board.mode("pio")
        print(sorted({int(board.read("A")) for board in boards}), len({board.instance for board in boards}))
        for board in boards:
            board.close()
    """, folder("QUORVEL_TEST_RACK_DIR"), {"SUBSTITUTE_RACK_BOARDS": "40"})
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines() == ["[255] 40"]
