"""The status word's bits, shared by BoardInfo and FoundBoard."""

from __future__ import annotations

from . import _library


class StatusBits:
    """Reads the bits of self.status (VCN_STATUS_* in vcethw.h)."""

    status: int

    @property
    def watchdog_tripped(self) -> bool:
        """The watchdog tripped since the last write of the outputs."""
        return bool(self.status & _library.STATUS_WATCHDOG_TRIPPED)

    @property
    def setup_open(self) -> bool:
        """The setup window is open: assign() by MAC is taken."""
        return bool(self.status & _library.STATUS_SETUP_OPEN)

    @property
    def lock_on(self) -> bool:
        """The settings lock is on (Board.set_lock)."""
        return bool(self.status & _library.STATUS_LOCK_ON)

    @property
    def locked(self) -> bool:
        """The lock is on and the setup window closed: settings are refused."""
        return bool(self.status & _library.STATUS_LOCKED)
