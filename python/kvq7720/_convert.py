"""Pure conversions between the library's numbers and Python texts."""

from __future__ import annotations

import math
import re
from typing import Any, Dict, Union

_MAC = re.compile(r"^[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(\1[0-9A-Fa-f]{2}){4}$")


def dotted(address: int) -> str:
    """192.168.1.174 from 0xC0A801AE (first octet in the high byte)."""
    return ".".join(str((address >> shift) & 0xFF) for shift in (24, 16, 8, 0))


def mac_text(octets: bytes) -> str:
    """'02:4b:56:00:00:0a' from six bytes."""
    return ":".join(f"{octet:02x}" for octet in octets)


def parse_mac(mac: Union[str, bytes, bytearray]) -> bytes:
    """Six bytes from '02:4b:56:00:00:0a' (or with '-') or from six bytes.

    ValueError for anything else, TypeError for another type.
    """
    if isinstance(mac, (bytes, bytearray)):
        if len(mac) != 6:
            raise ValueError(f"a MAC address has 6 bytes, not {len(mac)}")
        return bytes(mac)
    if not isinstance(mac, str):
        raise TypeError(f"mac must be str or bytes, not {type(mac).__name__}")
    if not _MAC.match(mac):
        raise ValueError(f"not a MAC address (XX:XX:XX:XX:XX:XX): {mac!r}")
    return bytes(int(part, 16) for part in re.split("[:-]", mac))


def checked_int(name: str, value: object, low: int, high: int) -> int:
    """value as an int in low..high; TypeError or ValueError otherwise."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low}..{high}, not {value}")
    return value


def checked_bool(name: str, value: object) -> bool:
    """value when it is a bool; TypeError otherwise (a text "off" or a 2 is
    true to Python, and would turn things on by mistake)."""
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__} {value!r}")
    return value


def milliseconds(name: str, seconds: object, low_ms: int, high_ms: int) -> int:
    """A time-out in seconds as whole milliseconds in low_ms..high_ms."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError(f"{name} must be a number of seconds, not {type(seconds).__name__}")
    if not math.isfinite(seconds):
        raise ValueError(f"{name} must be a finite number of seconds, not {seconds!r}")
    ms = round(seconds * 1000)
    if not low_ms <= ms <= high_ms:
        raise ValueError(f"{name} must be {low_ms / 1000:g}..{high_ms / 1000:g} s, not {seconds!r}")
    return ms


def c_text(name: str, text: object) -> bytes:
    """text as the zero-terminated bytes a C call takes.

    An embedded NUL would cut the text short in C, so it is refused
    (ValueError), as Python's own socket calls refuse it.
    """
    if not isinstance(text, str):
        raise TypeError(f"{name} must be str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{name} has an embedded null character: {text!r}")
    return text.encode("utf-8", "surrogateescape")


def reported_fields(info: Any) -> Dict[str, Any]:
    """What find() and info() both report, from a VCN_BoardInfo, as dataclass fields."""
    return {
        "mac": mac_text(bytes(info.mac)),
        "ip": dotted(info.ip),
        "mask": dotted(info.mask),
        "gateway": dotted(info.gateway) if info.gateway else None,
        "product": info.product,
        "version": info.version,
        "outputs": info.outputs,
        "status": info.status,
        "uptime_s": info.uptime_s,
    }
