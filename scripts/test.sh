#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless: the normal
# build (with the end-to-end test on a virtual X display), the Debian package
# installed and tried, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)

# As root, the suites run in a network namespace of their own that has only
# loopback, so that no test reaches another host even by mistake.
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  echo "test.sh: tests run in a private network namespace (loopback only)"
  hermetic() { unshare -n bash -c 'ip link set lo up && exec "$@"' hermetic "$@"; }
else
  echo "test.sh: not root: tests run in this machine's network namespace"
  hermetic() { "$@"; }
fi

if [ -f scripts/check-format.sh ]; then
  ./scripts/check-format.sh
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGUIDE_WERROR=ON
cmake --build build -j "$jobs"
hermetic ctest --test-dir build --output-on-failure -j "$jobs"

# The Debian packages, built by dpkg-buildpackage in build-pkg/ (the build
# folder named here only has its run paths checked).
if [ -f scripts/check-package.sh ]; then
  hermetic ./scripts/check-package.sh build
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGUIDE_SANITIZE=ON -DGUIDE_WERROR=ON
cmake --build build-asan -j "$jobs"
# Leak checks are switched on per test for the tests without windows (their
# CTest environment); Qt's windowing leaves one-time allocations behind.
# The loaded end-to-end run checks window geometry on a busy processor; under
# the sanitizers it would only be slower.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  hermetic ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE loaded

[ -f fuzz/CMakeLists.txt ] || exit 0
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGUIDE_FUZZ=ON
cmake --build build-fuzz -j "$jobs" --target fuzz_all
hermetic ctest --test-dir build-fuzz --output-on-failure -L fuzz
