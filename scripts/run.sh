#!/usr/bin/env bash
# Installs what is missing, builds, starts the board emulator on 127.0.0.1:1502
# and the settings program. In the IP popup, type 127.0.0.1:1502 and Connect.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target settings outpad board-emulator VCETHW
./build/bin/board-emulator --listen 127.0.0.1:1502 &
emulator=$!
trap 'kill $emulator 2>/dev/null || true' EXIT
echo "Board emulator on 127.0.0.1:1502: type that address into the IP field and click Connect."
./build/bin/settings
