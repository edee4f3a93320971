#!/usr/bin/env python3
"""Board.write() from Python against the C call's round trip, in one run.

    cmake --build build --target VCETHW board-emulator kvq_write_timer
    python3 python/bench/write_bench.py --build build        # --samples N (default 10000)

Starts the real board-emulator on 127.0.0.1 and a free port (loopback only),
opens one Board, and times on that same connection, interleaved sample by
sample with the order rotated every round:
  - Board.write(byte): the Python call as a user makes it, timed in Python;
  - VCN_DIO_WriteAll through the benchmark's C module (kvq_write_timer),
    timed inside C: the C call's own round trip;
  - the same C call made directly through ctypes as Board makes it (no
    argtypes, prepared arguments), timed in Python: what ctypes itself
    costs, for reference.
Prints a Markdown table (median, 99th percentile, ratio of medians) and
checks that the emulator reported every write. Exit status 1 only when a
measurement failed, not for a missed target.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Dict, List

TARGET_RATIO = 1.3


def percentile(samples: List[int], fraction: float) -> float:
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main(argv: List[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", help="the CMake build folder")
    parser.add_argument("--samples", type=int, default=10000, help="samples of each kind")
    parser.add_argument("--warmup", type=int, default=1000, help="rounds not counted")
    arguments = parser.parse_args(argv)
    binaries = Path(arguments.build).resolve() / "bin"
    os.environ.setdefault("KVQ7720_LIBRARY", str(binaries / "libVCETHW.so.1"))
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
    import kvq7720
    from kvq7720 import _library

    emulator = subprocess.Popen(
        [str(binaries / "board-emulator"), "--listen", "127.0.0.1:0", "--discovery", "127.0.0.1:0"],
        stdout=subprocess.PIPE,
        text=True,
    )
    assert emulator.stdout is not None
    address = ""
    for line in emulator.stdout:
        if line.startswith("listening on "):
            address = line.split()[-1]
            break
    reported = {"writes": 0}

    def drain() -> None:  # the emulator says every write; its pipe must not fill
        assert emulator.stdout is not None
        for text in emulator.stdout:
            if text.startswith("outputs "):
                reported["writes"] += 1

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()

    timer = ctypes.CDLL(str(binaries / "kvq_write_timer.so"))
    timer.kvq_timed_write.argtypes = [ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint64)]
    timer.kvq_timed_write.restype = ctypes.c_uint32
    raw_write = _library.load().write_all_unchecked
    count = ctypes.c_uint32(1)
    byte = ctypes.c_uint8(0)
    elapsed = ctypes.c_uint64(0)

    times: Dict[str, List[int]] = {"python": [], "c": [], "ctypes": []}
    made = 0
    failed = 0
    clock = time.perf_counter_ns
    with kvq7720.Board(address) as board:
        handle = board._handle  # the same connection for all three
        handle_arg = ctypes.c_uint32(handle)
        count_ref, byte_ref = ctypes.byref(count), ctypes.byref(byte)

        def python_write(value: int) -> int:
            start = clock()
            board.write(value)
            return clock() - start

        def c_write(value: int) -> int:
            if timer.kvq_timed_write(handle, value, ctypes.byref(elapsed)):
                raise OSError("VCN_DIO_WriteAll failed")
            return elapsed.value

        def ctypes_write(value: int) -> int:
            byte.value = value
            start = clock()
            result = raw_write(handle_arg, count_ref, byte_ref)
            taken = clock() - start
            if result:
                raise OSError(result, os.strerror(result))
            return taken

        kinds = [("python", python_write), ("c", c_write), ("ctypes", ctypes_write)]
        for round_ in range(arguments.warmup + arguments.samples):
            rotation = kinds[round_ % 3 :] + kinds[: round_ % 3]
            for name, write in rotation:
                try:
                    taken = write(round_ & 0xFF)
                except OSError:
                    failed += 1
                    continue
                made += 1
                if round_ >= arguments.warmup:
                    times[name].append(taken)
    deadline = time.monotonic() + 10
    while reported["writes"] < made and time.monotonic() < deadline:
        time.sleep(0.05)  # the drain thread catches up with the last lines
    emulator.terminate()
    emulator.wait()

    def row(name: str, samples: List[int], base: str, base_samples: List[int], target: str) -> str:
        median = statistics.median(samples) / 1000
        base_median = statistics.median(base_samples) / 1000
        ratio = median / base_median
        met = "yes" if not target.startswith("median") or ratio <= TARGET_RATIO else "no"
        return (
            f"| {name} | {len(samples)} | {median:.2f} µs | {percentile(samples, 0.99) / 1000:.1f} µs "
            f"| {base} | {base_median:.2f} µs | {percentile(base_samples, 0.99) / 1000:.1f} µs "
            f"| {ratio:.2f}x | {target} | {met} |"
        )

    print("| Measure | n | median | p99 | Baseline | median | p99 | ratio (median) | Target | Met |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    print(row("`Board.write` (Python)", times["python"], "`VCN_DIO_WriteAll` (C)", times["c"],
              f"median ≤ {TARGET_RATIO}x"))
    print(row("ctypes call of `VCN_DIO_WriteAll`", times["ctypes"], "`VCN_DIO_WriteAll` (C)",
              times["c"], "(reference)"))
    print(f"\nwrites made {made}, reported by the emulator {reported['writes']}, failed {failed}")
    ok = failed == 0 and reported["writes"] == made
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
