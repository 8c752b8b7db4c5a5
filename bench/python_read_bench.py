"""One `read` round trip from Python (quorvel, board.read('B')) against the
same through the C++ core directly (core_read_bench), on the simulated board
with a reply delay of 1 ms: median of every round, the two taking turns in
blocks so that drift of the machine hits both alike.

Usage: PYTHONPATH=BUILD/python python3 python_read_bench.py CORE_READ_BENCH [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time

import quorvel
from quorvel import _core


def main() -> int:
    core_bench = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    blocks = 10
    per_block = max(rounds // blocks, 1)
    os.environ["QUORVEL_SIM_PANEL"] = "0"
    library_path = _core.simulated_board_folder(os.path.realpath(_core.__file__)) + "/libmpusbapi.so"
    python_us, core_us = [], []
    with quorvel.open(sim=True) as board:
        _core.SimControl(quorvel._library(True)).set_reply_delay_ms(1)
        for _ in range(20):
            board.read("B")
        for block in range(blocks):
            def python_block():
                for _ in range(per_block):
                    start = time.perf_counter_ns()
                    board.read("B")
                    python_us.append((time.perf_counter_ns() - start) / 1000)

            def core_block():
                out = subprocess.run([core_bench, library_path, str(per_block + 20)], check=True,
                                     capture_output=True, text=True).stdout.split()
                core_us.extend(float(us) for us in out[20:])

            for run in (python_block, core_block) if block % 2 else (core_block, python_block):
                run()
    python_median = statistics.median(python_us)
    core_median = statistics.median(core_us)
    print(f"read round trip, Python / C++ core (reply delay 1 ms, median of {len(python_us)}): "
          f"{python_median:.0f} us / {core_median:.0f} us = {python_median / core_median:.3f} (goal <= 1.10)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
