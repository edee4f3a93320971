"""The examples, run as a user runs them, against the emulator."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

PACKAGE = Path(__file__).resolve().parent.parent


def run_example(name: str, *arguments: str) -> subprocess.CompletedProcess:
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE))
    return subprocess.run(
        [sys.executable, str(PACKAGE / "examples" / name), *arguments],
        env=environment,
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_walking_light_walks_every_output_and_restores(emulator):
    run = run_example("walking_light.py", emulator.address, "--delay", "0", "--rounds", "1")
    assert run.returncode == 0, run.stderr
    emulator.wait_for("outputs 0xFF")
    assert [line for line in emulator.lines if line.startswith("outputs ")] == [
        "outputs 0x01",
        "outputs 0x02",
        "outputs 0x04",
        "outputs 0x08",
        "outputs 0x10",
        "outputs 0x20",
        "outputs 0x40",
        "outputs 0x80",
        "outputs 0xFF",
    ]


def test_walking_light_reports_a_refused_connection(closed_port):
    run = run_example("walking_light.py", f"127.0.0.1:{closed_port}", "--rounds", "1")
    assert run.returncode == 1
    assert run.stderr == (
        f"walking_light: [Errno 111] Connection refused: '127.0.0.1:{closed_port}'\n"
    )


def test_watchdog_example_lets_the_outputs_fall_safe(emulator):
    run = run_example(
        "watchdog.py", emulator.address, "0x7E", "--ms", "200", "--safe", "0x0F", "--beats", "2"
    )
    assert run.returncode == 0, run.stdout + run.stderr
    assert run.stdout.splitlines() == [
        "armed: 200 ms, safe outputs 0x0F",
        "stopped feeding",
        "watchdog tripped: outputs 0x0F",
    ]
    emulator.wait_for("watchdog tripped: outputs 0x0F")
    emulator.wait_for("watchdog 0 ms, safe outputs 0xFF")
