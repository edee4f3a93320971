#!/usr/bin/env python3
"""Finds the boards on this Ethernet segment, or gives one a new address by its MAC.

    python3 find_and_assign.py                      # list the boards that answer
    python3 find_and_assign.py --to 198.51.100.255  # ask one subnet only
    python3 find_and_assign.py 02:4b:56:00:00:05 198.51.100.20 255.255.255.0 [GATEWAY]

A find or assign is a broadcast onto the network this computer is on: run it
only on a network that is yours. A board takes an assign only while its
setup window is open (the first 10 minutes after power-on); it then answers
at its new address, which this script reads back.
"""

from __future__ import annotations

import argparse
import sys

import kvq7720


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mac", nargs="?", help="the board to re-address")
    parser.add_argument("settings", nargs="*", metavar="IP MASK [GATEWAY]")
    parser.add_argument("--to", help="one address (unicast or a subnet's broadcast)")
    parser.add_argument("--timeout", type=float, default=1.0, help="seconds to wait for answers")
    arguments = parser.parse_args(argv)
    try:
        if arguments.mac is None:
            for board in kvq7720.find(timeout=arguments.timeout, to=arguments.to):
                window = "setup open" if board.setup_open else "setup closed"
                print(f"{board.mac} {board.ip} mask {board.mask} gateway "
                      f"{board.gateway or 'none'} outputs 0x{board.outputs:02X} {window}")
            return 0
        if len(arguments.settings) not in (2, 3):
            parser.error("an assign needs IP and MASK, and may have a GATEWAY")
        ip, mask = arguments.settings[:2]
        gateway = arguments.settings[2] if len(arguments.settings) == 3 else None
        kvq7720.assign(arguments.mac, ip, mask, gateway, to=arguments.to,
                       timeout=arguments.timeout)
        with kvq7720.Board(ip) as board:
            info = board.info()
        print(f"{info.mac}: now {info.ip} mask {info.mask} gateway {info.gateway or 'none'}")
    except (OSError, ValueError) as error:
        print(f"find_and_assign: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
