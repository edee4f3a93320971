"""A board that answered a find()."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from . import _library
from ._convert import reported_fields
from ._status_bits import StatusBits


@dataclass(frozen=True)
class FoundBoard(StatusBits):
    """One answer to find(): what a board says of itself over UDP.

    Addresses are dotted texts; gateway is None when the board has none.
    Connect with Board(found.ip) (port 502).
    """

    mac: str  #: '02:4b:56:00:00:0a', what assign() takes
    ip: str
    mask: str
    gateway: Optional[str]
    product: int  #: product code, 0x7720
    version: int  #: protocol version
    outputs: int  #: the output byte, bit n = IDO n
    status: int  #: status bits (watchdog_tripped, setup_open)
    uptime_s: int  #: seconds since power-on

    @classmethod
    def from_struct(cls, info: _library.BoardInfoStruct) -> "FoundBoard":
        return cls(**reported_fields(info))
