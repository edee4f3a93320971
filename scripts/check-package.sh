#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian, installs it with apt-get
# and tries what it installed: both windows (offscreen, also through the
# desktop entries' Exec lines), kvqctl against the emulator on loopback, a C
# program linked through pkg-config and through CMake, the manual pages; then
# purges it and checks that nothing of it is left behind.
#   ./scripts/check-package.sh [BUILD_FOLDER]    (as root; default build-pkg)
# Talks to 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pkg}
name=kvq7720
export DEBIAN_FRONTEND=noninteractive

tmp=$(mktemp -d /tmp/check-package.XXXXXX)
pids=()
installed=no
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$installed" = yes ]; then apt-get purge -y -qq "$name" >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

step() { echo "check-package: $*"; }
fail() {
  echo "check-package: FAILED: $*" >&2
  exit 1
}

# Starts a command with its output in a file and waits (at most LIMIT
# seconds) until a line matches PATTERN. Sets started_pid.
#   start_and_wait LOG PATTERN LIMIT COMMAND...
start_and_wait() {
  local log=$1 pattern=$2 limit=$3
  shift 3
  : >"$log"
  "$@" >"$log" 2>&1 &
  started_pid=$!
  pids+=("$started_pid")
  # grep -m1 ends at the first match; tail follows the log until then and
  # ends with the program (--pid) so that a program that dies stops the wait.
  if ! timeout "$limit" grep -q -m1 -E "$pattern" \
      <(tail -n +1 -f --pid="$started_pid" "$log" 2>/dev/null); then
    cat "$log" >&2
    fail "$* printed no line matching '$pattern' within ${limit}s"
  fi
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

[ "$(id -u)" -eq 0 ] || fail "run as root: it installs and removes the package"

# ---- Build and lint -------------------------------------------------------
step "building the package in $build"
deb=$(./scripts/package.sh "$build" | tail -n 1) || fail "building the package"
step "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "lintian"
lintian --fail-on error "$deb" || fail "lintian reports errors"

# The package's own files, checked before it goes anywhere near the system.
mkdir "$tmp/unpacked"
dpkg-deb -x "$deb" "$tmp/unpacked"
for f in "$tmp"/unpacked/usr/share/applications/*.desktop; do
  desktop-file-validate "$f" || fail "desktop-file-validate $(basename "$f")"
done
appstreamcli validate --no-net "$tmp"/unpacked/usr/share/metainfo/*.metainfo.xml >/dev/null ||
  fail "appstreamcli validate"
while IFS= read -r -d '' f; do
  if file -b "$f" | grep -q '^ELF' && readelf -d "$f" | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "${f#"$tmp/unpacked"} keeps a run path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
  fi
done < <(find "$tmp/unpacked" -type f -print0)

# The build tree's run paths, which install rules can pad: an empty entry
# would make the loader search the current folder.
for f in "$build"/bin/*; do
  if [ ! -f "$f" ] || ! file -b "$f" | grep -q '^ELF'; then continue; fi
  runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
  case ":$runpath:" in
    "::") ;;
    *::*) fail "$f has an empty run path entry: '$runpath'" ;;
  esac
done

# ---- Install --------------------------------------------------------------
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
  step "removing the $name left installed by an earlier run"
  apt-get purge -y -qq "$name" >/dev/null
fi
step "apt-get install $deb"
installed=yes
apt-get install -y -qq --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 || {
  cat "$tmp/apt.log" >&2
  fail "apt-get install"
}
dpkg -L "$name" | sort >"$tmp/files"
libdir=$(dirname "$(grep -m1 '/libVCETHW\.so\.1$' "$tmp/files")")
[ -n "$libdir" ] || fail "no libVCETHW.so.1 in the package"

# ---- The windows ------------------------------------------------------------
# A top-level window that was shown and painted is flushed to the screen; Qt
# logs that with the widget painting category. settings is up once its help
# window, which a timer opens after the main window, is on the screen; outpad
# once its one window is. LD_DEBUG shows where the libraries came from.
settings_up='Flushing .* of THelpForm\('
outpad_up='Flushing .* of TForm1\('
fatal='fatal|error while loading shared libraries|could not (load|find) the qt platform plugin|segmentation fault|aborted'
try_window() { # LABEL PATTERN COMMAND...
  local label=$1 pattern=$2
  shift 2
  local log="$tmp/window-$label.log"
  start_and_wait "$log" "$pattern" 30 \
    env QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.widgets.painting.info=true" \
    LD_DEBUG=files "$@"
  local pid=$started_pid
  kill -0 "$pid" 2>/dev/null || fail "$label ended after its window opened"
  stop "$pid"
  # The loader's lines start with its process id.
  if grep -vE '^[[:space:]]*[0-9]+:' "$log" | grep -iE "$fatal" >&2; then
    fail "$label printed the lines above"
  fi
  step "$label: window shown and painted"
}

# The folder (symbolic links resolved: /lib is /usr/lib) each libVCETHW that
# the program in LOG loaded came from, one a line.
vcethw_folders() { # LOG
  local path
  sed -n 's/.*calling init: \(.*libVCETHW[^ ]*\)$/\1/p' "$1" | while IFS= read -r path; do
    dirname "$(realpath "$path")"
  done | sort -u
}
check_vcethw_folder() { # LABEL
  local folders
  folders=$(vcethw_folders "$tmp/window-$1.log")
  [ "$folders" = "$(realpath "$libdir")" ] ||
    fail "$1 loaded libVCETHW from '${folders:-nowhere}', not from $libdir"
}
try_window settings "$settings_up" /usr/bin/settings
check_vcethw_folder settings
try_window outpad "$outpad_up" /usr/bin/outpad
check_vcethw_folder outpad

# The menu entries, started the way a desktop starts them: the Exec line
# without field codes, looked up in PATH.
for entry in Settings:"$settings_up" Outpad:"$outpad_up"; do
  pattern=${entry#*:}
  entry=/usr/share/applications/org.kvq7720.${entry%%:*}.desktop
  [ -f "$entry" ] || fail "$entry is not installed"
  exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1 | sed 's/ *%[fFuUick]//g')
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "$entry: icon $icon not installed"
  read -r -a argv <<<"$exec_line"
  command -v "${argv[0]}" >/dev/null || fail "$entry: ${argv[0]} is not in PATH"
  try_window "$(basename "$entry" .desktop)" "$pattern" "${argv[@]}"
  check_vcethw_folder "$(basename "$entry" .desktop)"
done

# ---- Emulator, kvqctl and the library on loopback ---------------------------
# Free ports for Modbus and discovery; the discovery line comes last.
start_and_wait "$tmp/emulator.log" "^discovery on 127\.0\.0\.1:[0-9]+" 20 \
  board-emulator --listen 127.0.0.1:0 --discovery 127.0.0.1:0
emulator=$started_pid
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/emulator.log" | head -n 1)
discovery=$(sed -n 's/^discovery on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/emulator.log" | head -n 1)
mac=$(sed -n 's/^mac //p' "$tmp/emulator.log" | head -n 1)
board=127.0.0.1:$port
step "board-emulator listening on $board, discovery on port $discovery, MAC $mac"

# Waits until the emulator printed LINE (exactly) for the COUNT-th time.
expect_emulator() { # LINE COUNT
  timeout 20 grep -q -m"$2" -x -F "$1" <(tail -n +1 -f --pid="$emulator" "$tmp/emulator.log") ||
    fail "the emulator did not print '$1' (${2}x); it printed: $(cat "$tmp/emulator.log")"
}

if command -v kvqctl >/dev/null; then
  kvqctl --version || fail "kvqctl --version"
  kvqctl write "$board" 0x7E || fail "kvqctl write"
  expect_emulator "outputs 0x7E" 1
  out=$(kvqctl read "$board") || fail "kvqctl read"
  grep -q "outputs 0x7E" <<<"$out" || fail "kvqctl read printed '$out', not outputs 0x7E"
  out=$(kvqctl info --json "$board") || fail "kvqctl info --json"
  [[ $out == \{*\"outputs\":126,*\} ]] || fail "kvqctl info --json printed '$out'"
  # Unicast to the loopback address only: no broadcast leaves this machine.
  out=$(kvqctl find --to "127.0.0.1:$discovery" --timeout 1000) || fail "kvqctl find"
  grep -q "^$mac 127.0.0.1/8 .*outputs 0x7E" <<<"$out" || fail "kvqctl find printed '$out'"
  set +e
  kvqctl write "$board" 0x100 2>/dev/null
  usage=$?
  set -e
  [ "$usage" -eq 2 ] || fail "kvqctl write with a bad byte exited $usage, not 2"
  step "kvqctl: write, read, info, find and a usage error against the emulator"
else
  step "kvqctl is not in this package"
fi

cat >"$tmp/write_outputs.c" <<'C'
/* Writes 0x5A to the board named on the command line through libVCETHW. */
#include <stdio.h>
#include <vcethw.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    uint32_t handle = VCN_Connect(argv[1], 0);
    if (handle == 0) {
        perror("VCN_Connect");
        return 1;
    }
    uint32_t count = 1;
    const uint8_t byte = 0x5A;
    uint32_t rc = VCN_DIO_WriteAll(handle, &count, &byte);
    VCN_Disconnect(handle);
    if (rc != 0) {
        fprintf(stderr, "VCN_DIO_WriteAll: %u\n", (unsigned)rc);
        return 1;
    }
    return 0;
}
C

step "C program through pkg-config"
# shellcheck disable=SC2046 # the flags are meant to split
cc -Wall -Werror -o "$tmp/with_pkg_config" "$tmp/write_outputs.c" $(pkg-config --cflags --libs vcethw) ||
  fail "compiling against the installed library with pkg-config"
"$tmp/with_pkg_config" "$board" || fail "the pkg-config program failed"
expect_emulator "outputs 0x5A" 1

step "C program through CMake find_package(VCETHW)"
mkdir "$tmp/cmake-project"
cp "$tmp/write_outputs.c" "$tmp/cmake-project/"
cat >"$tmp/cmake-project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(write_outputs C)
find_package(VCETHW 1 REQUIRED)
add_executable(write_outputs write_outputs.c)
target_link_libraries(write_outputs PRIVATE VCETHW::VCETHW)
CMAKE
cmake -S "$tmp/cmake-project" -B "$tmp/cmake-build" -G Ninja >"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log" >&2; fail "find_package(VCETHW)"; }
cmake --build "$tmp/cmake-build" >>"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; fail "CMake build"; }
"$tmp/cmake-build/write_outputs" "$board" || fail "the CMake program failed"
expect_emulator "outputs 0x5A" 2
for program in "$tmp/with_pkg_config" "$tmp/cmake-build/write_outputs"; do
  used=$(ldd "$program" | sed -n 's/.*libVCETHW\.so\.1 => \(.*\) (0x.*/\1/p')
  if [ -z "$used" ] || [ "$(realpath "$used")" != "$(realpath "$libdir/libVCETHW.so.1")" ]; then
    fail "$program uses '$used', not $libdir/libVCETHW.so.1"
  fi
done
stop "$emulator"

# ---- Manual pages and completion ------------------------------------------
pages=(settings outpad board-emulator)
command -v kvqctl >/dev/null && pages+=(kvqctl)
for page in "${pages[@]}"; do
  path=$(man -w "$page") || fail "man -w $page"
  grep -qx -F "$path" "$tmp/files" || fail "man -w $page gives $path, not this package's page"
  [ -n "$(MANPAGER=cat MANWIDTH=80 man "$page" 2>/dev/null)" ] || fail "man $page shows nothing"
done
step "manual pages: ${pages[*]}"
if command -v kvqctl >/dev/null; then
  # shellcheck disable=SC2016 # expanded by the inner bash
  words=$(bash -c 'source /usr/share/bash-completion/completions/kvqctl
    COMP_WORDS=(kvqctl wr); COMP_CWORD=1; _kvqctl; echo "${COMPREPLY[*]}"')
  [ "$words" = "write" ] || fail "bash completion of 'kvqctl wr' gave '$words'"
  step "bash completion"
fi

# ---- Purge ------------------------------------------------------------------
step "apt-get purge $name"
apt-get purge -y -qq "$name" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get purge"; }
installed=no
dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "installed" && fail "$name still installed"
left=()
while IFS= read -r path; do
  if [ -L "$path" ] || [ -f "$path" ]; then
    left+=("$path")
  elif [ -d "$path" ] && [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
    left+=("$path/") # an empty folder nobody owns
  fi
done <"$tmp/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
if ldconfig -p | grep -q libVCETHW; then fail "the loader cache still lists libVCETHW"; fi
step "purged; nothing left behind"
step "OK"
