"""Loading libVCETHW.so.1 and declaring its C calls for ctypes.

The library is loaded on first use, so that ``import kvq7720`` works (for
help() and type checkers) where it is not installed.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Any, Optional

SONAME = "libVCETHW.so.1"
ENVIRONMENT_VARIABLE = "KVQ7720_LIBRARY"

# From vcethw.h.
TIMEOUT_MS = 750
CALL_LIMIT_MS = 2000
TIMEOUT_MIN_MS = 100
TIMEOUT_MAX_MS = 60000
DISCOVER_TIMEOUT_MS = 1000
DISCOVER_MAX_TIMEOUT_MS = 10000
STATUS_WATCHDOG_TRIPPED = 0x0001
STATUS_SETUP_OPEN = 0x0002
STATUS_LOCKED = 0x0004  # the settings lock is on and the setup window closed
STATUS_LOCK_ON = 0x0008
ADDRESS_FREE = 0
ADDRESS_IN_USE = 1
ADDRESS_OWN = 2
ADDRESS_NOT_HOST = 3
ADDRESS_UNCHECKED = 4
CHECK_ADDRESS_TIMEOUT_MS = 1000

_u32 = ctypes.c_uint32
_u32_p = ctypes.POINTER(ctypes.c_uint32)
_u8_p = ctypes.POINTER(ctypes.c_uint8)
_text = ctypes.c_char_p


class BoardInfoStruct(ctypes.Structure):
    """VCN_BoardInfo: the caller sets size; the library fills no more."""

    _fields_ = [
        ("size", ctypes.c_uint32),
        ("product", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("mac", ctypes.c_uint8 * 6),
        ("outputs", ctypes.c_uint8),
        ("safe_byte", ctypes.c_uint8),
        ("ip", ctypes.c_uint32),
        ("mask", ctypes.c_uint32),
        ("gateway", ctypes.c_uint32),
        ("status", ctypes.c_uint32),
        ("uptime_s", ctypes.c_uint32),
        ("watchdog_ms", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("if_index", ctypes.c_uint32),
    ]


def new_info() -> BoardInfoStruct:
    info = BoardInfoStruct()
    info.size = ctypes.sizeof(BoardInfoStruct)
    return info


_info_p = ctypes.POINTER(BoardInfoStruct)

# name: (argument types); every call returns uint32_t.
_REQUIRED = {
    "VCN_Connect": (_text, _u32),
    "VCN_Disconnect": (_u32,),
    "VCN_ChangeNetworking": (_u32, _text, _text, _text),
    "VCN_DIO_WriteAll": (_u32, _u32_p, _u8_p),
    "VCN_DIO_ReadAll": (_u32, _u32_p, _u8_p),
    "VCN_GetInfo": (_u32, _info_p),
    "VCN_SetWatchdog": (_u32, _u32, _u32),
    "VCN_Discover": (_text, _u32, _info_p, _u32_p),
    "VCN_AssignByMac": (_text, _u8_p, _text, _text, _text, _u32),
}
# Version 2.1 of the library; an older one works without them.
_OPTIONAL = {
    "VCN_GetVersion": (),
    "VCN_SetTimeouts": (_u32, _u32, _u32),
    "VCN_ConnectEx": (_text, _u32, _u32),
    # Version 2.2.
    "VCN_SetLock": (_u32, _u32),
    # Version 2.3.
    "VCN_CheckAddress": (_text, _u8_p, _u32, _u32_p, _u8_p),
}


class Library:
    """The loaded library: one attribute per C call (None for a missing optional one)."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        # The two output calls without argtypes: ctypes' checking of pointer
        # arguments costs more than the rest of a call from Python. Callers
        # pass only a c_uint32 handle and byref() of c_uint32 and c_uint8.
        self.write_all_unchecked = _unchecked(cdll, "VCN_DIO_WriteAll")
        self.read_all_unchecked = _unchecked(cdll, "VCN_DIO_ReadAll")
        for name, argtypes in _REQUIRED.items():
            setattr(self, name, _declare(cdll, name, argtypes))
        for name, argtypes in _OPTIONAL.items():
            has = hasattr(cdll, name)
            setattr(self, name, _declare(cdll, name, argtypes) if has else None)

    write_all_unchecked: Any
    read_all_unchecked: Any
    VCN_Connect: Any
    VCN_Disconnect: Any
    VCN_ChangeNetworking: Any
    VCN_DIO_WriteAll: Any
    VCN_DIO_ReadAll: Any
    VCN_GetInfo: Any
    VCN_SetWatchdog: Any
    VCN_Discover: Any
    VCN_AssignByMac: Any
    VCN_GetVersion: Optional[Any]
    VCN_SetTimeouts: Optional[Any]
    VCN_ConnectEx: Optional[Any]
    VCN_SetLock: Optional[Any]
    VCN_CheckAddress: Optional[Any]

    def version(self) -> tuple[int, int, int]:
        if self.VCN_GetVersion is None:
            return (2, 0, 0)  # has every version-2 call, lacks 2.1's
        number = int(self.VCN_GetVersion())
        return (number // 10000, number // 100 % 100, number % 100)


def _declare(cdll: ctypes.CDLL, name: str, argtypes: tuple) -> Any:
    function = getattr(cdll, name)
    function.argtypes = list(argtypes)
    function.restype = _u32
    return function


def _unchecked(cdll: ctypes.CDLL, name: str) -> Any:
    function = cdll[name]  # a new function object, apart from the declared one
    function.restype = _u32
    return function


_lock = threading.Lock()
_loaded: Optional[Library] = None


def load() -> Library:
    """The library, loaded once per process; ImportError if it cannot be had."""
    global _loaded
    with _lock:
        if _loaded is None:
            path = os.environ.get(ENVIRONMENT_VARIABLE) or SONAME
            try:
                cdll = ctypes.CDLL(path, use_errno=True)
            except OSError as error:
                raise ImportError(
                    f"kvq7720 cannot load {path}: {error}. Install the library "
                    f"(the libvcethw1 package), or set {ENVIRONMENT_VARIABLE} to the "
                    f"path of {SONAME}"
                ) from error
            missing = [name for name in _REQUIRED if not hasattr(cdll, name)]
            if missing:
                raise ImportError(
                    f"{path} lacks {', '.join(missing)}: kvq7720 needs version 2 "
                    f"of {SONAME} or later"
                )
            _loaded = Library(cdll, path)
        return _loaded
