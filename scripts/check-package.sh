#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh, in build-pkg/) and checks
# them: lintian (no errors, no warnings), blhc on the build log,
# hardening-check on every ELF file; then installs them all with apt-get and
# tries what they installed: every desktop entry's Exec line on a virtual X
# display, kvqctl against kvq-emulator on loopback, a C program built against
# libvcethw-dev with pkg-config and with CMake, the Python module against the
# emulator, the bridge's systemd unit, the manual pages and the completion;
# purges them and checks that nothing is left; installs kvq7720 alone (apt
# brings libvcethw1, not libvcethw-dev) and checks that kvq-settings loads
# the library by its soname; purges again and checks again.
#   ./scripts/check-package.sh [BUILD_FOLDER]    (as root; default build)
# BUILD_FOLDER is a normal build whose run paths are checked too (an install
# rule can pad them with an empty entry); it is skipped when missing.
# It runs in a network namespace with loopback only, made here when this one
# has any other interface: the programs it starts talk to 127.0.0.1 only,
# and a program that broadcasts at start (the finder) reaches nobody.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pkgdir="build-pkg"
packages=(libvcethw1 libvcethw-dev kvq7720 kvq7720-tools kvq-bridge python3-kvq7720)
export DEBIAN_FRONTEND=noninteractive

step() { echo "check-package: $*"; }
fail() {
  echo "check-package: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "run as root: it installs and removes packages"
if ip -o link show | grep -qv '^[0-9]*: lo:'; then
  step "moving into a network namespace of its own (loopback only)"
  # shellcheck disable=SC2016 # expanded by the inner bash
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
ip link set lo up

tmp=$(mktemp -d /tmp/check-package.XXXXXX)
# apt's download user reads the local repository below.
chmod 755 "$tmp"
pids=()
xvfb_pid=
cleanup() {
  local pid
  for pid in "${pids[@]}" $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  installed_ours | xargs -r apt-get purge -y -qq >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# Our packages that dpkg knows in any state but purged.
installed_ours() {
  local p
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv 'not-installed'; then echo "$p"; fi
  done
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
    grep -vE '^[[:space:]]*[0-9]+:' "$log" | tail -n 40 >&2
    fail "$* printed no line matching '$pattern' within ${limit}s"
  fi
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# ---- Build ------------------------------------------------------------------
step "building the packages in $pkgdir/"
mapfile -t debs < <(./scripts/package.sh "$pkgdir") || true
[ ${#debs[@]} -gt 0 ] || fail "building the packages (log: $pkgdir/build.log)"
built=()
for deb in "${debs[@]}"; do built+=("$(dpkg-deb -f "$deb" Package)"); done
[ "$(printf '%s\n' "${built[@]}" | sort)" = "$(printf '%s\n' "${packages[@]}" | sort)" ] ||
  fail "built ${built[*]}; expected ${packages[*]}"
step "packages (file size, installed size):"
for deb in "${debs[@]}"; do
  printf '  %-40s %6s KiB  %6s KiB\n' "$(basename "$deb")" "$(($(stat -c %s "$deb") / 1024))" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
done

# ---- Lint -------------------------------------------------------------------
changes=("$pkgdir"/*.changes)
step "lintian ${changes[0]#"$pkgdir/"} (the packages and the upload)"
lintian --fail-on error,warning --display-info --show-overrides "${changes[0]}" ||
  fail "lintian reports errors or warnings"
step "lintian: no errors, no warnings"

step "blhc $pkgdir/build.log"
# --debian: Debian's compiler makes position-independent executables
# without -fPIE on the command line.
blhc --all --debian "$pkgdir/build.log" || fail "blhc: build flags missing (above)"
step "blhc: every compile and link line has the hardening flags"

mkdir "$tmp/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$tmp/unpacked/$(dpkg-deb -f "$deb" Package)"; done
elves=()
while IFS= read -r -d '' f; do
  file -b "$f" | grep -q '^ELF' && elves+=("$f")
done < <(find "$tmp/unpacked" -type f -print0)
[ ${#elves[@]} -gt 0 ] || fail "no ELF files in the packages"
unfortified=()
for f in "${elves[@]}"; do
  name=${f#"$tmp/unpacked/"}
  # No control-flow protection test: Debian 12's C library start files carry
  # no CET note, so the linker marks no program on it as protected, even one
  # built with -fcf-protection (debian/rules adds it all the same).
  if ! hardening-check --nocfprotection "$f" >"$tmp/hardening.log" 2>&1; then
    # The one test that can fail on a hardened build: a file whose calls all
    # write to buffers of sizes the compiler cannot know has no checked call
    # to show, although it was compiled with _FORTIFY_SOURCE (blhc saw it on
    # every line); lintian calls that hardening-no-fortify-functions, info.
    if grep -qx ' Fortify Source functions: no, only unprotected functions found!' "$tmp/hardening.log" &&
      hardening-check --nocfprotection --nofortify "$f" >/dev/null 2>&1; then
      unfortified+=("$name")
    else
      cat "$tmp/hardening.log" >&2
      fail "hardening-check $name"
    fi
  fi
  if readelf -d "$f" | grep -qE '\((RPATH|RUNPATH)\)'; then
    fail "${f#"$tmp/unpacked/"} keeps a run path: $(readelf -d "$f" | grep -E 'RPATH|RUNPATH')"
  fi
done
step "hardening-check: ${#elves[@]} ELF files pass, none keeps a run path"
[ ${#unfortified[@]} -eq 0 ] ||
  step "  (no call with a buffer size to check for _FORTIFY_SOURCE in: ${unfortified[*]})"
for f in "$tmp"/unpacked/*/usr/share/applications/*.desktop; do
  desktop-file-validate "$f" || fail "desktop-file-validate $(basename "$f")"
done
appstreamcli validate --no-net "$tmp"/unpacked/*/usr/share/metainfo/*.metainfo.xml >/dev/null ||
  fail "appstreamcli validate"
dev_links=$(find "$tmp/unpacked" -name 'libVCETHW.so' | sed "s|^$tmp/unpacked/||")
[ "$dev_links" = "libvcethw-dev/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libVCETHW.so" ] ||
  fail "the development link libVCETHW.so is in '$dev_links', not in libvcethw-dev alone"

# The build tree's run paths, which install rules can pad: an empty entry
# would make the loader search the current folder.
if [ -d "$build/bin" ]; then
  for f in "$build"/bin/*; do
    if [ ! -f "$f" ] || ! file -b "$f" | grep -q '^ELF'; then continue; fi
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
    case ":$runpath:" in
      "::") ;;
      *::*) fail "$f has an empty run path entry: '$runpath'" ;;
    esac
  done
fi

# ---- A local repository, so that apt resolves the packages' dependencies --
mkdir "$tmp/repo" "$tmp/lists"
cp "${debs[@]}" "$tmp/repo/"
(cd "$tmp/repo" && dpkg-scanpackages . /dev/null >Packages 2>/dev/null)
chmod -R a+rX "$tmp/repo"
echo "deb [trusted=yes] file:$tmp/repo ./" >"$tmp/sources.list"
# Only this repository: what else the packages need is installed already
# (scripts/install-deps.sh), and this namespace reaches no mirror.
apt_local=(apt-get -o "Dir::Etc::SourceList=$tmp/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$tmp/lists" -o APT::Get::List-Cleanup=false)
"${apt_local[@]}" update -qq >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get update (local)"; }
apt_install() { # PACKAGE...
  "${apt_local[@]}" install -y -qq --no-install-recommends "$@" >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log" >&2; fail "apt-get install $*"; }
}

# Earlier runs, or the single kvq7720 package of earlier versions.
leftover=$(installed_ours)
if [ -n "$leftover" ]; then
  step "purging what an earlier run left installed: $leftover"
  # shellcheck disable=SC2086 # one package a word
  apt-get purge -y -qq $leftover >/dev/null
fi

# Every file and folder the packages installed, and their dpkg entries.
record_files() { # PACKAGE...
  local p
  for p in "$@"; do dpkg -L "$p"; done | sort -u >"$tmp/files"
}
# Purges PACKAGE... and checks that none of their files, conffiles,
# maintainer-script leftovers or loader-cache entries is left.
purge_and_check() {
  apt-get purge -y -qq "$@" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log" >&2; fail "apt-get purge $*"; }
  local left=() path p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed' && left+=("package $p")
  done
  while IFS= read -r path; do
    # A folder (or a link to one, such as /lib) stays when it holds others'
    # files or another package owns it.
    if [ -d "$path" ]; then
      if [ -z "$(ls -A "$path")" ] && ! dpkg -S "$path" >/dev/null 2>&1; then
        left+=("$path/") # an empty folder nobody owns
      fi
    elif [ -L "$path" ] || [ -e "$path" ]; then
      left+=("$path")
    fi
  done <"$tmp/files"
  for p in "$@"; do
    for path in /var/lib/dpkg/info/"$p".* /var/lib/dpkg/info/"$p":*.*; do
      [ -e "$path" ] && left+=("$path")
    done
  done
  while IFS= read -r path; do left+=("$path"); done < <(
    find /usr /etc /var/lib/systemd /var/lib/dpkg/info \( -iname '*kvq*' -o -iname '*vcethw*' \) 2>/dev/null)
  if ldconfig -p | grep -q libVCETHW; then left+=("libVCETHW in the loader cache"); fi
  [ ${#left[@]} -eq 0 ] || fail "left behind after purging $*: ${left[*]}"
}

# ---- Install everything -----------------------------------------------------
step "apt-get install ${packages[*]}"
apt_install "${packages[@]}"
record_files "${packages[@]}"
libdir=$(dirname "$(dpkg -L libvcethw1 | grep -m1 '/libVCETHW\.so\.1$')")
[ -n "$libdir" ] || fail "no libVCETHW.so.1 in libvcethw1"
# The commands our packages put into /usr/bin.
mapfile -t commands < <(sed -n 's|^/usr/bin/||p' "$tmp/files")
for c in "${commands[@]}"; do
  [[ $c == kvq* ]] || fail "/usr/bin/$c lacks the product's prefix kvq"
done
step "installed commands: ${commands[*]}"

# ---- Windows, through the desktop entries -------------------------------------
# A virtual X display; Xvfb writes its number to the pipe once it accepts
# clients.
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 60 display <"$tmp/displayfd" || { cat "$tmp/xvfb.log" >&2; fail "Xvfb did not start"; }
step "Xvfb on :$display"

# A top-level window that was shown and painted is flushed to the screen; Qt
# logs that with the widget painting category. kvq-settings is up once its
# help window, which a timer opens after the main window, is on the screen;
# kvq-outpad once its one window is; any other program at its first window.
# LD_DEBUG shows where the libraries came from.
# The finder (org.kvq7720.Finder) broadcasts a find as soon as it starts:
# this namespace has loopback only, so that the find reaches nobody.
window_up() { # DESKTOP_ID
  case "$1" in
    org.kvq7720.Settings) echo 'Flushing .* of THelpForm\(' ;;
    org.kvq7720.Outpad) echo 'Flushing .* of TForm1\(' ;;
    org.kvq7720.Finder) echo 'Flushing .* of TFinderWindow\(' ;;
    *) echo 'Flushing .* of [A-Za-z_][A-Za-z0-9_]*\(' ;;
  esac
}
fatal='fatal|error while loading shared libraries|could not (load|find) the qt platform plugin|segmentation fault|aborted'
try_window() { # LABEL PATTERN PLATFORM COMMAND...
  local label=$1 pattern=$2 platform=$3
  shift 3
  local log="$tmp/window-$label.log"
  start_and_wait "$log" "$pattern" 30 \
    env -u KVQ7720_LIBRARY DISPLAY=":$display" QT_QPA_PLATFORM="$platform" \
    QT_LOGGING_RULES="qt.widgets.painting.info=true" LD_DEBUG=files "$@"
  local pid=$started_pid
  kill -0 "$pid" 2>/dev/null || fail "$label ended after its window opened"
  stop "$pid"
  # The loader's lines start with its process id.
  if grep -vE '^[[:space:]]*[0-9]+:' "$log" | grep -iE "$fatal" >&2; then
    fail "$label printed the lines above"
  fi
  step "$label: window shown and painted ($platform)"
}
# The folders (symbolic links resolved: /lib is /usr/lib) that the
# libVCETHW the program in LOG loaded came from, one a line.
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

# The menu entries, started the way a desktop starts them: the Exec line
# without field codes, looked up in PATH.
entries=()
while IFS= read -r entry; do entries+=("$entry"); done < <(grep '^/usr/share/applications/.*\.desktop$' "$tmp/files")
[ ${#entries[@]} -ge 2 ] || fail "desktop entries: ${entries[*]}"
for entry in "${entries[@]}"; do
  id=$(basename "$entry" .desktop)
  exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1 | sed 's/ *%[fFuUick]//g')
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "/usr/share/icons/hicolor/48x48/apps/$icon.png" ] ||
    [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: icon $icon not installed"
  read -r -a argv <<<"$exec_line"
  command -v "${argv[0]}" >/dev/null || fail "$entry: ${argv[0]} is not in PATH"
  grep -qx -F "$(command -v "${argv[0]}")" "$tmp/files" || fail "$entry: ${argv[0]} is not ours"
  try_window "$id" "$(window_up "$id")" xcb "${argv[@]}"
  # Every program that loads the library takes the installed one.
  if [ -n "$(vcethw_folders "$tmp/window-$id.log")" ] || [ "$id" != "${id%Settings}" ] ||
    [ "$id" != "${id%Outpad}" ]; then
    check_vcethw_folder "$id"
  fi
done

# ---- Emulator, kvqctl, the library and the Python module on loopback ---------
# Free ports for Modbus and discovery; the discovery line comes last.
start_and_wait "$tmp/emulator.log" "^discovery on 127\.0\.0\.1:[0-9]+" 20 \
  kvq-emulator --listen 127.0.0.1:0 --discovery 127.0.0.1:0
emulator=$started_pid
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/emulator.log" | head -n 1)
discovery=$(sed -n 's/^discovery on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/emulator.log" | head -n 1)
mac=$(sed -n 's/^mac //p' "$tmp/emulator.log" | head -n 1)
board=127.0.0.1:$port
step "kvq-emulator listening on $board, discovery on port $discovery, MAC $mac"

# Waits until the emulator printed LINE (exactly) for the COUNT-th time.
expect_emulator() { # LINE COUNT
  timeout 20 grep -q -m"$2" -x -F "$1" <(tail -n +1 -f --pid="$emulator" "$tmp/emulator.log") ||
    fail "the emulator did not print '$1' (${2}x); it printed: $(cat "$tmp/emulator.log")"
}

kvqctl --version || fail "kvqctl --version"
kvqctl write "$board" 0x7E || fail "kvqctl write"
expect_emulator "outputs 0x7E" 1
out=$(kvqctl read "$board") || fail "kvqctl read"
grep -q "outputs 0x7E" <<<"$out" || fail "kvqctl read printed '$out', not outputs 0x7E"
out=$(kvqctl info --json "$board") || fail "kvqctl info --json"
[[ $out == \{*\"outputs\":126,*\} ]] || fail "kvqctl info --json printed '$out'"
# Unicast to the loopback address only.
out=$(kvqctl find --to "127.0.0.1:$discovery" --timeout 1000) || fail "kvqctl find"
grep -q "^$mac 127.0.0.1/8 .*outputs 0x7E" <<<"$out" || fail "kvqctl find printed '$out'"
set +e
kvqctl write "$board" 0x100 2>/dev/null
usage=$?
set -e
[ "$usage" -eq 2 ] || fail "kvqctl write with a bad byte exited $usage, not 2"
step "kvqctl: write, read, info, find and a usage error against kvq-emulator"

step "Python: import kvq7720 and write through the installed library"
# Debian's python3, whatever else PATH holds.
out=$(cd / && env -u KVQ7720_LIBRARY -u PYTHONPATH /usr/bin/python3 - "$board" <<'PY'
import sys
import kvq7720

assert kvq7720.__file__.startswith("/usr/lib/python3/dist-packages/"), kvq7720.__file__
with kvq7720.Board(sys.argv[1]) as board:
    board.write(0x3C)
    print(hex(board.read()))
PY
) || fail "the Python module failed"
[ "$out" = "0x3c" ] || fail "the Python module read '$out', not 0x3c"
expect_emulator "outputs 0x3C" 1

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

# ---- The bridge's unit and configuration ---------------------------------------
unit=/lib/systemd/system/kvq-bridge.service
[ -f "$unit" ] || fail "$unit is not installed"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
dpkg-query -W -f='${Conffiles}\n' kvq-bridge | grep -q '^ /etc/kvq-bridge/kvq-bridge.toml ' ||
  fail "/etc/kvq-bridge/kvq-bridge.toml is not a conffile of kvq-bridge"
if [ -n "$(find /etc/systemd/system -name kvq-bridge.service 2>/dev/null)" ]; then
  fail "kvq-bridge.service was enabled on installation"
fi
kvq-bridge --version || fail "kvq-bridge --version"
step "kvq-bridge: unit verified, configuration is a conffile, unit not enabled"

# ---- Manual pages and completion ------------------------------------------
for page in "${commands[@]}"; do
  path=$(man -w "$page") || fail "man -w $page"
  grep -qx -F "$path" "$tmp/files" || fail "man -w $page gives $path, not this package's page"
  [ -n "$(MANPAGER=cat MANWIDTH=80 man "$page" 2>/dev/null)" ] || fail "man $page shows nothing"
done
step "manual pages: ${commands[*]}"
# shellcheck disable=SC2016 # expanded by the inner bash
words=$(bash -c 'source /usr/share/bash-completion/completions/kvqctl
  COMP_WORDS=(kvqctl wr); COMP_CWORD=1; _kvqctl; echo "${COMPREPLY[*]}"')
[ "$words" = "write" ] || fail "bash completion of 'kvqctl wr' gave '$words'"
step "bash completion"

step "apt-get purge ${packages[*]}"
purge_and_check "${packages[@]}"
step "purged; nothing left behind"

# ---- kvq7720 alone: the library by its soname, without libvcethw-dev ------------
step "apt-get install kvq7720 (alone)"
apt_install kvq7720
record_files kvq7720 libvcethw1
for p in libvcethw1:installed libvcethw-dev:absent kvq7720-tools:absent; do
  state=installed
  dpkg-query -W -f='${Status}' "${p%%:*}" 2>/dev/null | grep -q 'install ok installed' || state=absent
  [ "$state" = "${p#*:}" ] || fail "with kvq7720 alone, ${p%%:*} is $state"
done
links=$(find /usr/lib /usr/local/lib -name 'libVCETHW.so' 2>/dev/null)
[ -z "$links" ] || fail "a development link is there without libvcethw-dev: $links"
try_window settings-alone "$(window_up org.kvq7720.Settings)" offscreen kvq-settings
check_vcethw_folder settings-alone
step "kvq-settings loaded libVCETHW.so.1 from $libdir without libvcethw-dev"
step "apt-get purge kvq7720 libvcethw1"
purge_and_check kvq7720 libvcethw1
step "purged; nothing left behind"
step "OK"
