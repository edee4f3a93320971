"""One connection to a board."""

from __future__ import annotations

import ctypes
import errno
import threading
from types import TracebackType
from typing import Optional, Type, Union

from . import _library
from ._convert import c_text, checked_bool, checked_int, milliseconds
from ._errors import board_error
from .board_info import BoardInfo

_U32_MAX = 0xFFFFFFFF


class Board:
    """A connection to one board over Modbus/TCP, opened by the constructor.

    ``address`` is "HOST" or "HOST:PORT" (port 502 by default), HOST a dotted
    IPv4 address or a host name; the library checks it and raises
    OSError(EINVAL) for a malformed one before sending anything.

    ``timeout`` (seconds, 0.1..60) bounds the connect and every request;
    ``call_limit`` (seconds, at least ``timeout``, at most 60) bounds a whole
    call, waiting for another thread's call on this board included. None
    keeps the library's defaults (0.75 s and 2 s); a timeout alone gets a
    call limit of twice the timeout plus 0.5 s (the defaults' own relation),
    at least 2 s. Other values need version 2.1 of the library; an older
    one raises ValueError for them.

    Errors are OSError subclasses chosen by errno, as Python's socket calls
    raise them: ConnectionRefusedError, TimeoutError, PermissionError,
    ConnectionResetError, BrokenPipeError, ..., else OSError with .errno
    (EOPNOTSUPP, EINVAL, EIO, EBUSY for the board's exception answers,
    ENODEV for a peer that is no board, EBADF after close()). .filename
    holds the address. Arguments that Python can check itself (types,
    byte and bit ranges) raise TypeError or ValueError, nothing sent.

    Thread safety, as the library states it: calls on one board are
    serialised, calls on different boards run in parallel (the GIL is
    released during each call). read(), write() and set_bit() also hold this
    object's lock, so set_bit()'s read and write are never split by another
    thread's write() or set_bit() on the same Board object; another Board
    object, process or program on the same board can still write between
    them.

    Use it as a context manager, or call close().
    """

    def __init__(
        self, address: str, timeout: Optional[float] = None, call_limit: Optional[float] = None
    ) -> None:
        text = c_text("address", address)
        self._library = _library.load()
        self._address = address
        self._lock = threading.Lock()
        self._handle = 0
        request_ms, limit_ms = _timeouts_ms(timeout, call_limit)
        self._timeout = (request_ms or _library.TIMEOUT_MS) / 1000
        self._call_limit = (limit_ms or _library.CALL_LIMIT_MS) / 1000
        connect_ex = self._library.VCN_ConnectEx
        if request_ms == 0 and limit_ms == 0:
            handle = self._library.VCN_Connect(text, 0)
        elif connect_ex is not None:
            handle = connect_ex(text, request_ms, limit_ms)
        else:
            raise ValueError(
                f"{self._library.path} has no per-connection time-outs (VCN_ConnectEx, "
                "library version 2.1): leave timeout and call_limit at None"
            )
        if handle == 0:
            code = ctypes.get_errno() or errno.EIO  # never OSError(0)
            if code == errno.EINVAL:
                raise board_error(code, address, "not a board's address; nothing was sent")
            raise board_error(code, address)
        self._handle = int(handle)
        # The handle, one count and one byte per board, used under the lock:
        # the output calls then build no ctypes objects.
        self._handle_arg = ctypes.c_uint32(self._handle)
        self._write_all = self._library.write_all_unchecked
        self._read_all = self._library.read_all_unchecked
        self._count = ctypes.c_uint32(1)
        self._byte = ctypes.c_uint8(0)
        self._count_ref = ctypes.byref(self._count)
        self._byte_ref = ctypes.byref(self._byte)

    @property
    def address(self) -> str:
        """The address given to the constructor."""
        return self._address

    @property
    def timeout(self) -> float:
        """The request time-out in seconds."""
        return self._timeout

    @property
    def call_limit(self) -> float:
        """The longest a call takes, in seconds."""
        return self._call_limit

    @property
    def closed(self) -> bool:
        return self._handle == 0

    def read(self) -> int:
        """The output byte as the board holds it (bit n = output IDO n)."""
        with self._lock:
            self._check(self._read_all(self._handle_arg, self._count_ref, self._byte_ref))
            return self._byte.value

    def write(self, byte: int) -> None:
        """Sets all eight outputs: bit n of byte (0..255) drives output IDO n."""
        if byte.__class__ is not int or not 0 <= byte <= 255:  # the common case, cheaply
            checked_int("byte", byte, 0, 255)
        with self._lock:
            self._byte.value = byte
            result = self._write_all(self._handle_arg, self._count_ref, self._byte_ref)
        if result:
            raise board_error(result, self._address)

    def set_bit(self, n: int, value: Union[bool, int]) -> int:
        """Sets output IDO n (0..7) to value, keeping the others; returns the byte written.

        Reads the outputs and writes them back changed, under this object's
        lock (see the class's thread-safety note).
        """
        checked_int("n", n, 0, 7)
        if not isinstance(value, (bool, int)) or value not in (0, 1):
            raise ValueError(f"value must be True, False, 1 or 0, not {value!r}")
        with self._lock:
            self._check(self._read_all(self._handle_arg, self._count_ref, self._byte_ref))
            byte = (self._byte.value | (1 << n)) if value else (self._byte.value & ~(1 << n))
            self._byte.value = byte
            self._check(self._write_all(self._handle_arg, self._count_ref, self._byte_ref))
            return byte

    def info(self) -> BoardInfo:
        """The board's identity, network settings, outputs, status and watchdog."""
        info = _library.new_info()
        self._check(self._library.VCN_GetInfo(self._handle, ctypes.byref(info)))
        return BoardInfo.from_struct(info)

    def set_watchdog(self, ms: int, safe_byte: int = 0xFF) -> None:
        """Arms the output watchdog: with no request for ms milliseconds the
        board sets its outputs to safe_byte. ms is a multiple of 100 up to
        60000 (the library checks: OSError EINVAL); 0 turns it off.
        """
        checked_int("ms", ms, 0, _U32_MAX)
        checked_int("safe_byte", safe_byte, 0, 255)
        self._check(self._library.VCN_SetWatchdog(self._handle, ms, safe_byte))

    def set_lock(self, on: bool) -> None:
        """Turns the board's settings lock on or off (library 2.2).

        Only while the setup window is open (else PermissionError); while on
        and the window is closed, the board refuses every change of its
        network settings (set_network and assign raise PermissionError).
        ``on`` must be True or False: anything else raises TypeError.
        """
        on = checked_bool("on", on)
        if self._library.VCN_SetLock is None:
            raise board_error(errno.ENOSYS, self._address, "the library is older than 2.2")
        self._check(self._library.VCN_SetLock(self._handle, 1 if on else 0))

    def set_network(self, ip: str, mask: str, gateway: Optional[str] = None) -> None:
        """Gives the board a new IP address, subnet mask and gateway (None: none).

        Dotted texts, checked by the library before sending (OSError EINVAL).
        The board answers, then moves within about 100 ms and drops its
        connections: close this Board and open one at the new address.
        """
        texts = (c_text("ip", ip), c_text("mask", mask), c_text("gateway", "0.0.0.0" if gateway is None else gateway))
        self._check(self._library.VCN_ChangeNetworking(self._handle, *texts))

    def close(self) -> None:
        """Closes the connection; later calls raise OSError(EBADF). Closing twice is fine."""
        with self._lock:
            handle, self._handle = self._handle, 0
            self._handle_arg.value = 0  # the output calls then get EBADF
        if handle:
            self._library.VCN_Disconnect(handle)

    def __enter__(self) -> "Board":
        return self

    def __exit__(
        self,
        kind: Optional[Type[BaseException]],
        error: Optional[BaseException],
        trace: Optional[TracebackType],
    ) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", 0):
            self._library.VCN_Disconnect(self._handle)

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"handle {self._handle}"
        return f"<kvq7720.Board {self._address!r} {state}>"

    def _check(self, result: int) -> None:
        if result:
            raise board_error(result, self._address)


def _timeouts_ms(timeout: Optional[float], call_limit: Optional[float]) -> tuple[int, int]:
    """(request_ms, call_limit_ms) for the library, 0 meaning its default."""
    low, high = _library.TIMEOUT_MIN_MS, _library.TIMEOUT_MAX_MS
    request_ms = 0 if timeout is None else milliseconds("timeout", timeout, low, high)
    limit_ms = 0 if call_limit is None else milliseconds("call_limit", call_limit, low, high)
    if request_ms == _library.TIMEOUT_MS:
        request_ms = 0  # the default, which every version of the library has
    if limit_ms == 0 and request_ms:
        limit_ms = min(high, max(_library.CALL_LIMIT_MS, 2 * request_ms + 500))
    if limit_ms and limit_ms < (request_ms or _library.TIMEOUT_MS):
        raise ValueError("call_limit must be at least timeout")
    if limit_ms == _library.CALL_LIMIT_MS and request_ms == 0:
        limit_ms = 0
    return request_ms, limit_ms
