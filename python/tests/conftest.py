"""Shared fixtures: the real board emulator on loopback, a closed port.

KVQ7720_EMULATOR names the board-emulator program (CTest passes the build
tree's); KVQ7720_LIBRARY the library, as for the module itself. The tests
import kvq7720 from the source tree next to them unless it is installed.
"""

from __future__ import annotations

import os
import queue
import socket
import subprocess
import sys
import threading
from pathlib import Path
from typing import Iterator, List, Optional

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

# Bounds for waits on the emulator's lines; they end early on the line.
LINE_WAIT_S = 10.0


class Emulator:
    """A board-emulator process; every output line is kept in order."""

    def __init__(self, arguments: List[str]) -> None:
        program = os.environ.get("KVQ7720_EMULATOR")
        if not program:
            pytest.skip("KVQ7720_EMULATOR is not set (run through ctest, or set it)")
        self.process = subprocess.Popen(
            [program, "--listen", "127.0.0.1:0", "--discovery", "127.0.0.1:0", *arguments],
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        self.lines: List[str] = []
        self._incoming: "queue.Queue[Optional[str]]" = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        listening = self.wait_for("listening on ")
        self.port = int(listening.rsplit(":", 1)[1])
        self.address = f"127.0.0.1:{self.port}"

    def _read(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self._incoming.put(line.rstrip("\n"))
        self._incoming.put(None)

    def wait_for(self, prefix: str, start: int = 0) -> str:
        """The first line at or after index start that starts with prefix."""
        seen = start
        while True:
            while seen < len(self.lines):
                if self.lines[seen].startswith(prefix):
                    return self.lines[seen]
                seen += 1
            try:
                line = self._incoming.get(timeout=LINE_WAIT_S)
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError(f"no line {prefix!r}; lines: {self.lines}")
            self.lines.append(line)

    def count(self, prefix: str) -> int:
        return sum(1 for line in self.lines if line.startswith(prefix))

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()
        self._reader.join()


@pytest.fixture
def start_emulator() -> Iterator:
    """start_emulator(*switches) -> Emulator, stopped after the test."""
    started: List[Emulator] = []

    def start(*arguments: str) -> Emulator:
        emulator = Emulator(list(arguments))
        started.append(emulator)
        return emulator

    yield start
    for emulator in started:
        emulator.stop()


@pytest.fixture
def emulator(start_emulator) -> Emulator:
    return start_emulator("--mac", "02:4b:56:00:00:2a")


@pytest.fixture
def closed_port() -> Iterator[int]:
    """A loopback port bound but not listening: a connect there is refused."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as bound:
        bound.bind(("127.0.0.1", 0))
        yield bound.getsockname()[1]
