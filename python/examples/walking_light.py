#!/usr/bin/env python3
"""Walks a light across the eight outputs: IDO 0, 1, ..., 7, then again.

    python3 walking_light.py 192.168.1.174 --delay 0.2 --rounds 3

One bit is set at a time (whether a 1 lights a lamp depends on the wiring:
on the sample program's wiring a 1 turns the output's FET off). The outputs
the board had before are written back at the end, also after Ctrl+C.
"""

from __future__ import annotations

import argparse
import sys
import time

import kvq7720


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address", help="HOST or HOST:PORT (port 502 by default)")
    parser.add_argument("--delay", type=float, default=0.2, help="seconds per step")
    parser.add_argument("--rounds", type=int, default=0, help="rounds to walk; 0: until Ctrl+C")
    arguments = parser.parse_args(argv)
    try:
        with kvq7720.Board(arguments.address) as board:
            before = board.read()
            try:
                walked = 0
                while arguments.rounds == 0 or walked < arguments.rounds:
                    for n in range(8):
                        board.write(1 << n)
                        time.sleep(arguments.delay)
                    walked += 1
            except KeyboardInterrupt:
                pass
            finally:
                board.write(before)
    except OSError as error:
        print(f"walking_light: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
