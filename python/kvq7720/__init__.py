"""Drive the KVQ-7720 Ethernet digital-output board from Python.

Pure Python over the device library libVCETHW.so.1 (ctypes), loaded on
first use: by its soname through the system's library search, or from the
path in the environment variable KVQ7720_LIBRARY.

    import kvq7720

    with kvq7720.Board("192.168.1.174") as board:
        board.write(0x7E)          # outputs IDO 1..6 set
        board.set_bit(0, True)
        print(hex(board.read()))   # 0x7f

    for found in kvq7720.find():
        print(found.mac, found.ip)

Errors are OSError subclasses chosen by errno, as Python's socket calls
raise them (ConnectionRefusedError, TimeoutError, PermissionError, ...).
"""

from __future__ import annotations

from ._library import SONAME, load
from .board import Board
from .board_info import BoardInfo
from .discovery import AddressUse, assign, check_address, find
from .found_board import FoundBoard

__all__ = [
    "AddressUse",
    "Board",
    "BoardInfo",
    "FoundBoard",
    "assign",
    "check_address",
    "find",
    "library_path",
    "library_version",
    "SONAME",
]
__version__ = "1.2"


def library_version() -> tuple[int, int, int]:
    """(major, minor, patch) of the loaded libVCETHW; (2, 0, 0) for a version-2
    library that predates VCN_GetVersion."""
    return load().version()


def library_path() -> str:
    """What the library was loaded from: KVQ7720_LIBRARY or the soname."""
    return load().path
