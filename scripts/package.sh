#!/usr/bin/env bash
# Builds the Debian package: ./scripts/package.sh [BUILD_FOLDER]
# BUILD_FOLDER (default build-pkg) is configured for the /usr prefix and only
# the installed targets are built; the package lands in BUILD_FOLDER/packages/
# and its path is the last line printed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pkg}
# Only the package path goes to standard output.
./scripts/install-deps.sh >&2

configure=(-DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
# A folder that exists keeps its generator, build type and options.
[ -f "$build/CMakeCache.txt" ] || configure+=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
cmake -S . -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target package_files >&2

rm -rf "$build/packages"
cpack --config "$build/CPackConfig.cmake" -B "$build/packages" >&2
debs=("$build"/packages/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package.sh: expected one .deb in $build/packages" >&2
  exit 1
fi
realpath "${debs[0]}"
