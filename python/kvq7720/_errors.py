"""The library's errno results as Python exceptions.

OSError(code, text) is already the subclass that Python's own socket calls
raise for that code (PEP 3151): ConnectionRefusedError, TimeoutError,
PermissionError, ConnectionResetError, ...; other codes stay OSError with
.errno set. The text is strerror's, followed by what the code means coming
from this library (vcethw.h), and .filename holds the board's address.
"""

from __future__ import annotations

import errno
import os
from typing import Optional

# What a code means when the library returns it for a board call.
_MEANINGS = {
    errno.EINVAL: "refused before anything was sent, or the board answered 'illegal data value'",
    errno.EOPNOTSUPP: "the board answered 'illegal function' or 'illegal data address'",
    errno.EIO: "the board answered 'server device failure'",
    errno.EBUSY: "the board is busy, or another thread kept this connection busy",
    errno.EPROTO: "the reply was not valid Modbus for the request",
    errno.ENODEV: "the peer speaks Modbus but is not a KVQ-7720 board",
    errno.EBADF: "the board is closed",
    errno.EACCES: "the board's setup window is closed, or its settings lock is in force",
    errno.ENOBUFS: "more boards answered than there was room for",
    errno.ENETDOWN: "no network interface to broadcast on",
}


def board_error(code: int, address: Optional[str], meaning: Optional[str] = None) -> OSError:
    """The exception for a library result code (code > 0)."""
    text = os.strerror(code)
    explained = meaning or _MEANINGS.get(code)
    if explained:
        text = f"{text} ({explained})"
    if address is None:
        return OSError(code, text)
    return OSError(code, text, address)
