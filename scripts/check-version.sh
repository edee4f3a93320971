#!/usr/bin/env bash
# Checks that everything that carries the version agrees with VERSION, the
# one place that names it: the release in debian/changelog, the manual
# pages, the metainfo files (newest release first) and the Python module;
# the library's API version in vcethw.h. Given a build folder, also what the
# build made of it: the library's file name, the CMake package's version
# and the programs' --version.
#   ./scripts/check-version.sh [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-}
bad=0
fail() {
  echo "check-version: $*" >&2
  bad=1
}
same() { # WHAT FOUND WANTED
  [ "$2" = "$3" ] || fail "$1 says '$2', VERSION says '$3'"
}

release=$(sed -n 's/^release=//p' VERSION)
library=$(sed -n 's/^library=//p' VERSION)
[[ $release =~ ^[0-9]+\.[0-9]+$ ]] || { echo "check-version: VERSION: no release=MAJOR.MINOR" >&2; exit 1; }
[[ $library =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]] ||
  { echo "check-version: VERSION: no library=MAJOR.MINOR.PATCH" >&2; exit 1; }
lib_parts=("${BASH_REMATCH[@]:1}")

# The header's three macros, each alone on its line.
i=0
for part in MAJOR MINOR PATCH; do
  same "vcethw/vcethw.h VCETHW_VERSION_$part" \
    "$(sed -n "s/^#define VCETHW_VERSION_$part \([0-9]*\)$/\1/p" vcethw/vcethw.h)" "${lib_parts[$i]}"
  i=$((i + 1))
done
same "debian/changelog (newest entry)" "$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' debian/changelog)" "$release"
for page in packaging/man/*.1; do
  same "$page (.TH)" "$(sed -n '1s/^\.TH .* "kvq7720 \([^"]*\)".*/\1/p' "$page")" "$release"
done
for info in packaging/*.metainfo.xml; do
  same "$info (newest release)" \
    "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$info" | head -n 1)" "$release"
done
same python/pyproject.toml "$(sed -n 's/^version = "\(.*\)"$/\1/p' python/pyproject.toml)" "$release"
same python/kvq7720/__init__.py "$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' python/kvq7720/__init__.py)" \
  "$release"

if [ -n "$build" ]; then
  [ -e "$build/bin/libVCETHW.so.$library" ] || fail "$build/bin has no libVCETHW.so.$library"
  same "$build/packaging/VCETHWConfigVersion.cmake" \
    "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/packaging/VCETHWConfigVersion.cmake" 2>/dev/null)" \
    "$library"
  for program in kvqctl kvq-bridge; do
    if [ -x "$build/bin/$program" ]; then
      same "$program --version" "$("$build/bin/$program" --version)" "$program $release"
    fi
  done
fi
[ "$bad" -eq 0 ] || exit 1
echo "check-version: release $release, library $library: everything agrees"
