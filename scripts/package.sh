#!/usr/bin/env bash
# Builds the Debian packages (debian/): ./scripts/package.sh [OUT_FOLDER]
# The tree as it is (tracked and untracked files, not the ignored build
# folders) is copied to OUT_FOLDER/src (default build-pkg/src) and built there
# with `dpkg-buildpackage -us -uc` (the source package and the binary
# ones), so that neither the tree nor its parent folder gets build files. The
# packages, the .dsc and the .changes land in OUT_FOLDER, the build
# log in OUT_FOLDER/build.log; standard output gets the packages' paths, one
# a line, and nothing else. DEB_BUILD_OPTIONS, when not set: nocheck (the
# suite runs from scripts/test.sh), noautodbgsym and parallel=$(nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-pkg}
./scripts/install-deps.sh >&2

mkdir -p "$out"
out=$(realpath "$out")
rm -rf "$out/src" "$out"/*.deb "$out"/*.buildinfo "$out"/*.changes "$out"/*.dsc "$out"/*.tar.*
mkdir "$out/src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # Files deleted but not yet committed are still listed: keep those that exist.
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar -c --null -T - | tar -x -C "$out/src"
else
  tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$out/src"
fi

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-nocheck noautodbgsym parallel=$(nproc)}
# Debian's own tools only: a python3 found earlier in PATH (pyenv, a virtual
# environment) lacks the modules that pybuild and dh_python3 use.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
echo "package.sh: dpkg-buildpackage -us -uc in $out/src (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS)" >&2
if ! (cd "$out/src" && dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
fi
debs=("$out"/*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: no .deb in $out" >&2; exit 1; }
printf '%s\n' "${debs[@]}"
