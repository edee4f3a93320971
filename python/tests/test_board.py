"""Board against the real emulator on loopback: every call, written and read back."""

from __future__ import annotations

import dataclasses
import errno
import os
import threading

import pytest

import kvq7720
from kvq7720 import _library


def test_write_then_read_back(emulator):
    with kvq7720.Board(emulator.address) as board:
        board.write(0x7E)
        emulator.wait_for("outputs 0x7E")
        assert board.read() == 0x7E
        board.write(0b10000001)
        assert board.read() == 0x81
    assert emulator.wait_for("outputs 0x81")


def test_board_closes_on_leaving_the_with_block(emulator):
    with kvq7720.Board(emulator.address) as board:
        assert not board.closed
    assert board.closed
    emulator.wait_for("connection closed from ")
    board.close()  # a second close is fine
    with pytest.raises(OSError) as raised:
        board.read()
    assert type(raised.value) is OSError
    assert raised.value.errno == errno.EBADF
    assert raised.value.filename == emulator.address


@pytest.mark.parametrize(
    "byte, error",
    [(256, ValueError), (-1, ValueError), ("0x7E", TypeError), (1.0, TypeError), (True, TypeError)],
)
def test_write_refuses_what_is_no_byte_before_sending(emulator, byte, error):
    with kvq7720.Board(emulator.address) as board:
        with pytest.raises(error):
            board.write(byte)
        board.write(0x11)  # the first write the board sees
    emulator.wait_for("outputs 0x11")
    assert emulator.count("outputs ") == 1


def test_set_bit_changes_one_output(emulator):
    with kvq7720.Board(emulator.address) as board:
        assert board.read() == 0xFF  # power-on: every bit 1
        assert board.set_bit(0, False) == 0xFE
        assert board.set_bit(7, 0) == 0x7E
        assert board.set_bit(7, True) == 0xFE
        assert board.read() == 0xFE
        for n, value in ((8, True), (-1, True), (0, 2), (0, "on")):
            with pytest.raises(ValueError):
                board.set_bit(n, value)
        assert board.read() == 0xFE


def test_set_bit_from_many_threads_loses_no_bit(emulator):
    # Eight threads share one Board, each flipping its own bit many times
    # and leaving it at a known value; a read-modify-write split by another
    # thread's write would bring back a stale bit.
    with kvq7720.Board(emulator.address) as board:
        board.write(0x00)
        final = 0b10100110
        together = threading.Barrier(8)

        def flip(n: int) -> None:
            together.wait()
            for round_ in range(200):
                board.set_bit(n, round_ % 2 == 0)
            board.set_bit(n, bool(final >> n & 1))

        threads = [threading.Thread(target=flip, args=(n,)) for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert board.read() == 0b10100110


def test_info_describes_the_board(emulator):
    with kvq7720.Board(emulator.address) as board:
        board.write(0x5A)
        info = board.info()
    assert info.product == 0x7720
    assert info.version == 2
    assert info.mac == "02:4b:56:00:00:2a"
    assert (info.ip, info.mask, info.gateway) == ("127.0.0.1", "255.0.0.0", None)
    assert info.outputs == 0x5A
    assert info.safe_byte == 0xFF
    assert info.watchdog_ms == 0
    assert info.setup_open
    assert not info.watchdog_tripped
    with pytest.raises(dataclasses.FrozenInstanceError):
        info.outputs = 0  # type: ignore[misc]


def test_watchdog_sets_the_safe_byte(emulator):
    with kvq7720.Board(emulator.address) as board:
        board.write(0x3C)
        board.set_watchdog(200, 0x0F)
        emulator.wait_for("watchdog 200 ms, safe outputs 0x0F")
        emulator.wait_for("watchdog tripped: outputs 0x0F")
        info = board.info()
        assert (info.watchdog_ms, info.safe_byte, info.outputs) == (200, 0x0F, 0x0F)
        assert info.watchdog_tripped
        board.set_watchdog(0)
        info = board.info()
        assert (info.watchdog_ms, info.safe_byte) == (0, 0xFF)


@pytest.mark.parametrize("ms, safe_byte", [(150, 0), (60100, 0), (500, 256), (-100, 0)])
def test_watchdog_refuses_bad_settings(emulator, ms, safe_byte):
    with kvq7720.Board(emulator.address) as board:
        with pytest.raises((OSError, ValueError)) as raised:
            board.set_watchdog(ms, safe_byte)
        if isinstance(raised.value, OSError):
            assert raised.value.errno == errno.EINVAL  # the library's own check
        assert board.info().watchdog_ms == 0
    assert emulator.count("watchdog ") == 0


def test_set_network_moves_the_board(emulator):
    with kvq7720.Board(emulator.address) as board:
        board.set_network("127.0.0.2", "255.0.0.0")
    emulator.wait_for("network 127.0.0.2 mask 255.0.0.0 gateway 0.0.0.0")
    emulator.wait_for(f"listening on 127.0.0.2:{emulator.port}")
    with kvq7720.Board(f"127.0.0.2:{emulator.port}") as moved:
        info = moved.info()
    assert (info.ip, info.mask, info.gateway) == ("127.0.0.2", "255.0.0.0", None)


@pytest.mark.parametrize(
    "ip, mask, gateway",
    [
        ("127.0.0.0", "255.0.0.0", None),  # the network's own address
        ("127.0.0.2", "255.0.255.0", None),  # mask not contiguous
        ("127.0.0.2", "255.0.0.0", "10.0.0.1"),  # gateway outside the subnet
        ("127.0.0.2", "255.0.0.0", ""),
        ("127.0.0.2 ", "255.0.0.0", None),
    ],
)
def test_set_network_refuses_bad_settings(emulator, ip, mask, gateway):
    with kvq7720.Board(emulator.address) as board:
        with pytest.raises(OSError) as raised:
            board.set_network(ip, mask, gateway)
        assert type(raised.value) is OSError
        assert raised.value.errno == errno.EINVAL
        assert board.info().ip == "127.0.0.1"
    assert emulator.count("network ") == 0


def test_embedded_null_is_refused_before_the_library(emulator):
    with pytest.raises(ValueError):
        kvq7720.Board(emulator.address + "\0junk")
    with kvq7720.Board(emulator.address) as board:
        with pytest.raises(ValueError):
            board.set_network("127.0.0.2\0", "255.0.0.0")
        assert board.info().ip == "127.0.0.1"


def test_boards_in_threads_each_their_own(start_emulator):
    emulators = [start_emulator() for _ in range(3)]
    read_back = {}

    def run(index: int) -> None:
        with kvq7720.Board(emulators[index].address) as board:
            for value in range(20):
                board.write(value * 3 + index)
            read_back[index] = board.read()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert read_back == {0: 57, 1: 58, 2: 59}


def test_repr_names_the_address(emulator):
    board = kvq7720.Board(emulator.address)
    assert repr(board).startswith(f"<kvq7720.Board '{emulator.address}' handle ")
    board.close()
    assert repr(board) == f"<kvq7720.Board '{emulator.address}' closed>"


def test_library_version_and_path():
    assert kvq7720.library_path() == os.environ["KVQ7720_LIBRARY"]
    # 2.1 brought VCN_GetVersion; a version-2 library without it is 2.0.
    has_version_call = _library.load().VCN_GetVersion is not None
    assert kvq7720.library_version() == ((2, 3, 0) if has_version_call else (2, 0, 0))


@pytest.mark.parametrize(
    "window, lock_at_start, lock_error, set_network_error",
    [
        ("600", "off", None, None),
        ("0", "off", PermissionError, None),
        ("0", "on", PermissionError, PermissionError),
    ],
)
def test_settings_lock(start_emulator, window, lock_at_start, lock_error, set_network_error):
    emulator = start_emulator("--setup-window", window, "--lock", lock_at_start)
    with kvq7720.Board(emulator.address) as board:
        info = board.info()
        assert info.lock_on == (lock_at_start == "on")
        assert info.locked == (lock_at_start == "on" and window == "0")
        if lock_error is None:
            board.set_lock(True)
            assert board.info().lock_on
            board.set_lock(False)
            assert not board.info().lock_on
        else:
            with pytest.raises(lock_error):
                board.set_lock(lock_at_start != "on")
        if set_network_error is not None:
            with pytest.raises(set_network_error):
                board.set_network("127.0.0.1", "255.0.0.0")


@pytest.mark.parametrize("on", ["off", "False", 2, -1, 0, 1, None])
def test_set_lock_takes_only_a_bool(emulator, on):
    with kvq7720.Board(emulator.address) as board:
        with pytest.raises(TypeError):
            board.set_lock(on)
        assert not board.info().lock_on
