"""Finding boards on the local Ethernet segment and re-addressing them by MAC (UDP).

Both send a broadcast onto the network the computer is on, unless ``to``
names one address: use them only on a network that is yours.
"""

from __future__ import annotations

import ctypes
import errno
import ipaddress
from typing import List, NamedTuple, Optional, Union

from . import _library
from ._convert import c_text, checked_bool, mac_text, milliseconds, parse_mac
from ._errors import board_error
from .found_board import FoundBoard

# Room for the replies of a find; the library takes in up to 1,024 at once.
_ROOM = 1024


def find(timeout: float = 1.0, to: Optional[str] = None) -> List[FoundBoard]:
    """The boards that answer a find within timeout seconds (0.001..10), sorted by IP.

    ``to`` None sends a limited broadcast (255.255.255.255) out of every
    interface that is up and not loopback, so that boards of any subnet on
    the segment answer; otherwise a dotted IPv4 address, unicast or a
    subnet's broadcast, with an optional ":PORT" (7720 by default; host
    names are refused with OSError EINVAL). The call takes the whole
    timeout. An empty list when no board answered.
    """
    timeout_ms = milliseconds("timeout", timeout, 1, _library.DISCOVER_MAX_TIMEOUT_MS)
    target = None if to is None else c_text("to", to)
    library = _library.load()
    room = _ROOM
    while True:
        boards = (_library.BoardInfoStruct * room)()
        for entry in boards:
            entry.size = ctypes.sizeof(_library.BoardInfoStruct)
        count = ctypes.c_uint32(room)
        result = library.VCN_Discover(target, timeout_ms, boards, ctypes.byref(count))
        if result == errno.ENOBUFS and room == _ROOM and count.value > room:
            room = count.value + _ROOM  # ask once more, with room for all and some
            continue
        if result:
            raise board_error(result, to)
        return [FoundBoard.from_struct(boards[i]) for i in range(count.value)]


class AddressUse(NamedTuple):
    """What check_address() found: ``state`` is "free", "in use", "own"
    (this computer's), "not host" (its subnet's network or broadcast address)
    or "unchecked" (no interface of this computer is on its subnet); ``mac``
    the device that answered ("in use"), else None."""

    state: str
    mac: Optional[str]


_STATES = {
    _library.ADDRESS_FREE: "free",
    _library.ADDRESS_IN_USE: "in use",
    _library.ADDRESS_OWN: "own",
    _library.ADDRESS_NOT_HOST: "not host",
    _library.ADDRESS_UNCHECKED: "unchecked",
}


def check_address(
    ip: str, mac: Optional[Union[str, bytes]] = None, timeout: float = 1.0
) -> AddressUse:
    """Whether ip is in use on its segment (library 2.3, VCN_CheckAddress).

    ``mac`` names the board that may keep the address (its own answer is
    "free"). The kernel asks for the address with ARP on the interface of
    its subnet; no answer within timeout seconds (0.001..10) is "free", so
    a free address takes the whole timeout.
    """
    octets = None if mac is None else parse_mac(mac)
    text = c_text("ip", ip)
    timeout_ms = milliseconds("timeout", timeout, 1, _library.DISCOVER_MAX_TIMEOUT_MS)
    library = _library.load()
    if library.VCN_CheckAddress is None:
        raise board_error(errno.ENOSYS, ip, "the library is older than 2.3")
    keeper = None if octets is None else (ctypes.c_uint8 * 6)(*octets)
    use = ctypes.c_uint32(0)
    answered = (ctypes.c_uint8 * 6)()
    result = library.VCN_CheckAddress(text, keeper, timeout_ms, ctypes.byref(use), answered)
    if result:
        raise board_error(result, ip)
    state = _STATES.get(use.value, "unchecked")
    return AddressUse(state, mac_text(bytes(answered)) if state == "in use" else None)


def _settings_pass(ip: str, mask: str, gateway: str) -> bool:
    """Whether the library would take the settings (vcn_check_network); it
    has the last word. Bad settings are refused with EINVAL before an
    address is checked."""
    try:
        address = ipaddress.IPv4Address(ip)
        via = ipaddress.IPv4Address(gateway)
        network = ipaddress.IPv4Network(f"{ip}/{mask}", strict=False)
    except ValueError:
        return False
    ends = (network.network_address, network.broadcast_address)
    if not 0 < network.prefixlen <= 30 or int(address) >> 24 == 0:
        return False
    if int(address) >= 0xE0000000 or address in ends:
        return False
    return int(via) == 0 or (via in network and via != address and via not in ends)


def assign(
    mac: Union[str, bytes],
    ip: str,
    mask: str,
    gateway: Optional[str] = None,
    to: Optional[str] = None,
    timeout: float = 1.0,
    check: bool = True,
) -> None:
    """Gives the board with that MAC a new IP address, mask and gateway (None: none).

    Works whatever subnet the board is on now, but only while its setup
    window is open (the first 10 minutes after power-on), PermissionError
    otherwise. ``mac`` is "02:4b:56:00:00:05" (or with "-") or six bytes;
    ``to`` as for find(). Waits at most timeout seconds (0.001..10) for the
    board's answer: TimeoutError when no board with that MAC answered.
    Settings that fail the library's checks raise OSError EINVAL before
    anything is sent; the board refusing them raises it too. The board
    moves within about 100 ms of its answer.

    With ``check`` (the default) the address is checked first, as
    check_address() does (up to a second more): one that another device or
    this computer has, or its subnet's network or broadcast address, raises
    OSError EADDRINUSE and nothing is sent. An address of a subnet this
    computer is not on cannot be checked and is sent. check=False sends
    without asking. ``check`` must be True or False (TypeError otherwise).
    """
    check = checked_bool("check", check)
    octets = parse_mac(mac)
    gateway_text = "0.0.0.0" if gateway is None else gateway
    texts = (c_text("ip", ip), c_text("mask", mask), c_text("gateway", gateway_text))
    timeout_ms = milliseconds("timeout", timeout, 1, _library.DISCOVER_MAX_TIMEOUT_MS)
    target = None if to is None else c_text("to", to)
    library = _library.load()
    if check and _settings_pass(ip, mask, gateway_text):
        use = check_address(ip, octets)
        if use.state == "in use":
            raise board_error(errno.EADDRINUSE, ip, f"in use by {use.mac}")
        if use.state == "own":
            raise board_error(errno.EADDRINUSE, ip, "an address of this computer")
        if use.state == "not host":
            raise board_error(
                errno.EADDRINUSE, ip, "the network or broadcast address of this computer's subnet"
            )
    raw = (ctypes.c_uint8 * 6)(*octets)
    result = library.VCN_AssignByMac(target, raw, *texts, timeout_ms)
    if result == errno.ETIMEDOUT:
        raise board_error(result, to, f"no answer from a board with MAC {mac_text(octets)}")
    if result:
        raise board_error(result, to)

