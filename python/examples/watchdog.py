#!/usr/bin/env python3
"""Arms the board's watchdog so that its outputs fall safe when this script stops.

    python3 watchdog.py 192.168.1.174 0x7E --ms 1000 --safe 0xFF

Writes the outputs, arms the watchdog, then keeps the board fed (one write
every third of the time-out) until Ctrl+C or --beats writes. Then it stops
feeding: with no request for --ms milliseconds the board sets its outputs
to the safe byte by itself, as it would if this computer crashed or the
cable were pulled. The script waits for that, shows it, and turns the
watchdog off again.
"""

from __future__ import annotations

import argparse
import sys
import time

import kvq7720


def byte(text: str) -> int:
    return int(text, 0)


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address", help="HOST or HOST:PORT (port 502 by default)")
    parser.add_argument("outputs", type=byte, help="the byte to hold while fed, e.g. 0x7E")
    parser.add_argument("--ms", type=int, default=1000, help="watchdog time-out (100..60000)")
    parser.add_argument("--safe", type=byte, default=0xFF, help="the safe byte")
    parser.add_argument("--beats", type=int, default=0, help="writes before stopping; 0: Ctrl+C")
    arguments = parser.parse_args(argv)
    try:
        with kvq7720.Board(arguments.address) as board:
            board.write(arguments.outputs)
            board.set_watchdog(arguments.ms, arguments.safe)
            print(f"armed: {arguments.ms} ms, safe outputs 0x{arguments.safe:02X}", flush=True)
            try:
                beats = 0
                while arguments.beats == 0 or beats < arguments.beats:
                    time.sleep(arguments.ms / 3000)
                    board.write(arguments.outputs)
                    beats += 1
            except KeyboardInterrupt:
                pass
            print("stopped feeding", flush=True)
            # Any request would feed it again: the first one goes out after
            # the time-out has surely run out.
            time.sleep(arguments.ms / 1000 * 2 + 1.0)
            info = board.info()
            state = "tripped" if info.watchdog_tripped else "not tripped"
            print(f"watchdog {state}: outputs 0x{info.outputs:02X}")
            board.set_watchdog(0)
            return 0 if info.watchdog_tripped else 1
    except (OSError, ValueError) as error:
        print(f"watchdog: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
