"""Every error class, from real failures: a closed port, a silent host, a board
answering with exceptions, a peer that is no board, bad addresses."""

from __future__ import annotations

import errno
import os
import subprocess
import sys
from pathlib import Path

import pytest

import kvq7720
from kvq7720 import _library
from kvq7720._errors import board_error


def test_closed_port_is_connection_refused(closed_port):
    address = f"127.0.0.1:{closed_port}"
    with pytest.raises(ConnectionRefusedError) as raised:
        kvq7720.Board(address)
    assert raised.value.errno == errno.ECONNREFUSED
    assert raised.value.filename == "127.0.0.1:" + str(closed_port)
    assert str(raised.value) == f"[Errno 111] Connection refused: '127.0.0.1:{closed_port}'"


def test_silent_host_is_a_timeout(start_emulator):
    silent = start_emulator("--silent")
    with pytest.raises(TimeoutError) as raised:
        kvq7720.Board(silent.address)
    assert raised.value.errno == errno.ETIMEDOUT
    silent.wait_for("connection opened from ")


def test_board_that_stops_answering_is_a_timeout(start_emulator):
    # The second request (the first after the identity read) comes 3 s late.
    slow = start_emulator("--delay-reply", "2:3000")
    with kvq7720.Board(slow.address) as board:
        with pytest.raises(TimeoutError):
            board.read()


@pytest.mark.parametrize(
    "code, expected_errno, meaning",
    [
        ("1", errno.EOPNOTSUPP, "illegal function"),
        ("2", errno.EOPNOTSUPP, "illegal data address"),
        ("3", errno.EINVAL, "illegal data value"),
        ("4", errno.EIO, "server device failure"),
        ("6", errno.EBUSY, "busy"),
    ],
)
def test_board_exception_answers(start_emulator, code, expected_errno, meaning):
    refusing = start_emulator("--exception", code)
    with kvq7720.Board(refusing.address) as board:
        with pytest.raises(OSError) as raised:
            board.write(0x01)
        assert type(raised.value) is OSError
        assert raised.value.errno == expected_errno
        assert meaning in raised.value.strerror
        assert board.read() == 0xFF  # reads still work; nothing was written


def test_peer_that_is_no_board(start_emulator):
    other = start_emulator("--product", "0x1234")
    with pytest.raises(OSError) as raised:
        kvq7720.Board(other.address)
    assert type(raised.value) is OSError
    assert raised.value.errno == errno.ENODEV


@pytest.mark.parametrize(
    "suffix",
    [":99999", ":0", ":", " ", ":1502x", ":-1"],
)
def test_bad_address_is_refused_before_any_traffic(emulator, suffix):
    with pytest.raises(OSError) as raised:
        kvq7720.Board("127.0.0.1" + suffix)
    assert type(raised.value) is OSError
    assert raised.value.errno == errno.EINVAL
    assert "nothing was sent" in raised.value.strerror
    # The board's first connection is the good one below: the refused
    # address made none.
    with kvq7720.Board(emulator.address):
        pass
    emulator.wait_for("connection closed from ")
    assert emulator.count("connection opened from ") == 1


@pytest.mark.parametrize("address", ["", "0.0.0.0:1502", "224.0.0.1:1502"])
def test_addresses_that_cannot_be_a_board(address):
    with pytest.raises(OSError) as raised:
        kvq7720.Board(address)
    assert raised.value.errno == errno.EINVAL


@pytest.mark.parametrize(
    "code, kind",
    [
        (errno.ECONNREFUSED, ConnectionRefusedError),
        (errno.ETIMEDOUT, TimeoutError),
        (errno.EACCES, PermissionError),
        (errno.ECONNRESET, ConnectionResetError),
        (errno.EPIPE, BrokenPipeError),
        (errno.EHOSTUNREACH, OSError),
        (errno.EIO, OSError),
    ],
)
def test_error_class_by_errno(code, kind):
    error = board_error(code, "198.51.100.10")
    assert type(error) is kind
    assert error.errno == code
    assert error.filename == "198.51.100.10"


def test_timeout_arguments_are_checked_first(emulator):
    for timeout in (0.05, 61, float("nan"), -1):
        with pytest.raises(ValueError):
            kvq7720.Board(emulator.address, timeout=timeout)
    with pytest.raises(ValueError):
        kvq7720.Board(emulator.address, timeout=2.0, call_limit=1.0)
    with pytest.raises(TypeError):
        kvq7720.Board(emulator.address, timeout="1")
    assert emulator.count("connection opened from ") == 0
    with kvq7720.Board(emulator.address, timeout=0.75) as board:  # the default
        assert (board.timeout, board.call_limit) == (0.75, 2.0)


def test_timeout_without_the_library_call_is_refused(emulator, monkeypatch):
    # A library before version 2.1 has no VCN_ConnectEx.
    monkeypatch.setattr(_library.load(), "VCN_ConnectEx", None)
    with pytest.raises(ValueError) as raised:
        kvq7720.Board(emulator.address, timeout=0.2)
    assert "VCN_ConnectEx" in str(raised.value)
    with kvq7720.Board(emulator.address, timeout=None) as board:
        assert board.read() == 0xFF


@pytest.mark.skipif(
    _library.load().VCN_ConnectEx is None, reason="this libVCETHW.so.1 has no VCN_ConnectEx"
)
def test_timeout_bounds_the_wait_for_a_silent_host(start_emulator):
    silent = start_emulator("--silent")
    with pytest.raises(TimeoutError):
        kvq7720.Board(silent.address, timeout=0.1, call_limit=0.3)
    emulator = start_emulator()
    with kvq7720.Board(emulator.address, timeout=1.5) as board:
        assert (board.timeout, board.call_limit) == (1.5, 3.5)
        assert board.read() == 0xFF


def test_missing_library_is_an_import_error():
    environment = dict(os.environ, KVQ7720_LIBRARY="/nonexistent/libVCETHW.so.1")
    package = str(Path(__file__).resolve().parent.parent)
    run = subprocess.run(
        [sys.executable, "-c", "import kvq7720; kvq7720.Board('127.0.0.1')"],
        cwd=package,
        env=environment,
        capture_output=True,
        text=True,
        check=False,
    )
    assert run.returncode == 1
    last = run.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: kvq7720 cannot load /nonexistent/libVCETHW.so.1: ")
    assert "KVQ7720_LIBRARY" in last
    assert "(the libvcethw1 package)" in last
