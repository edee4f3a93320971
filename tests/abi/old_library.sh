#!/usr/bin/env bash
# A program built against today's vcethw.h and the 1.0 library (commit
# 246f497), whose VCN_Discover steps through the array by its own 44-byte
# entry: the loader must refuse the pair (version node VCETHW_2.2_DISCOVER),
# and the failure it prevents is shown by taking the call by its bare name.
# Today's library serves the program, and a program built with the 1.0
# library too.
#   old_library.sh LINKED_PROGRAM LOADING_PROGRAM BIN_DIR WORK_DIR CC
# The 1.0 library is built once into WORK_DIR (its vcethw folder alone,
# target VCETHW) and kept there.
set -euo pipefail
linked=$1 loading=$2 bin=$3 work=$4 cc=$5
commit=246f497
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
expect() { # WHAT OUTPUT WANTED
  [ "$2" = "$3" ] || fail "$1 printed '$2', not '$3'"
  echo "ok: $1: $2"
}

src=$(git -C "$here" rev-parse --show-toplevel 2>/dev/null) || {
  echo "SKIP: $here is not in a git clone: no commit $commit to build the 1.0 library from"
  exit 77
}
git -C "$src" cat-file -e "$commit^{commit}" 2>/dev/null || {
  echo "SKIP: this clone lacks commit $commit (a shallow clone?)"
  exit 77
}

old=$work/build/vcethw/libVCETHW.so.1
if [ ! -e "$old" ]; then
  echo "building the 1.0 library from $commit in $work"
  rm -rf "$work"
  mkdir -p "$work/src"
  git -C "$src" archive "$commit" vcethw | tar -x -C "$work/src"
  # The library's own folder under a project that brings only what it links.
  cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(vcethw_1_0 C CXX)
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_C_STANDARD 11)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)
find_package(Threads REQUIRED)
add_subdirectory(vcethw)
CMAKE
  if ! cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 ||
    ! cmake --build "$work/build" --target VCETHW >>"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    fail "building the 1.0 library"
  fi
fi
grep -q 'VERSION 1.0.0' "$work/src/vcethw/CMakeLists.txt" || fail "$work/src is not the 1.0 library"

# 1. The loader refuses today's program with the 1.0 library.
set +e
out=$(LD_LIBRARY_PATH=$(dirname "$old") "$linked" 2>&1)
status=$?
set -e
[ "$status" -ne 0 ] || fail "today's program ran with the 1.0 library: '$out'"
grep -qF "version \`VCETHW_2.2_DISCOVER' not found" <<<"$out" ||
  fail "today's program with the 1.0 library failed otherwise: '$out'"
echo "ok: the loader refuses the 1.0 library: $out"

# 2. What it prevents: the 1.0 VCN_Discover refuses two 52-byte entries.
expect "the 1.0 library's VCN_Discover, taken by name" "$("$loading" "$old")" "result 22 count 2"

# 3. Today's library serves today's program, linked or loaded.
expect "today's program with today's library" "$("$linked")" "result 0 count 0"
expect "today's VCN_Discover, taken by name" "$("$loading" "$bin/libVCETHW.so.1")" "result 0 count 0"

# 4. A program built with the 1.0 library (header and library) binds
# VCETHW_2's VCN_Discover, which today's library keeps.
"$cc" -I"$work/src/vcethw" -o "$work/discover_1_0" "$here/discover_two.c" \
  -L"$(dirname "$old")" -lVCETHW || fail "building a program with the 1.0 library"
needs=$(readelf -V --wide "$work/discover_1_0" | sed -n 's/.*Name: \(VCETHW_[^ ]*\) .*/\1/p')
[ "$needs" = VCETHW_2 ] || fail "a program built with the 1.0 library needs '$needs', not VCETHW_2"
expect "the 1.0 library's program with today's library" \
  "$(LD_LIBRARY_PATH=$bin "$work/discover_1_0" 2>&1)" "result 0 count 0"
