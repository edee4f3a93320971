"""What a board tells about itself, as Board.info() and find() return it."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from . import _library
from ._convert import reported_fields
from ._status_bits import StatusBits


@dataclass(frozen=True)
class BoardInfo(StatusBits):
    """One board's identity, settings and state (Board.info()).

    Addresses are dotted texts; gateway is None when the board has none. A
    version-1 board leaves mac, safe_byte, status, uptime_s and watchdog_ms
    zero.
    """

    product: int  #: product code, 0x7720
    version: int  #: protocol version, 1 or 2
    mac: str  #: '02:4b:56:00:00:0a'
    ip: str
    mask: str
    gateway: Optional[str]
    outputs: int  #: the output byte as the board holds it, bit n = IDO n
    safe_byte: int  #: applied when the watchdog trips
    status: int  #: status bits (watchdog_tripped, setup_open)
    uptime_s: int  #: seconds since power-on
    watchdog_ms: int  #: 0 = off

    @classmethod
    def from_struct(cls, info: _library.BoardInfoStruct) -> "BoardInfo":
        return cls(safe_byte=info.safe_byte, watchdog_ms=info.watchdog_ms, **reported_fields(info))
