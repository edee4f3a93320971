#!/usr/bin/env bash
# A small plant made of network namespaces, to try kvq-finder (or kvqctl, or
# the Python module) without hardware. Run as root:
#
#   sudo -E ./scripts/demo-plant.sh         # the finder, on the current display
#   sudo ./scripts/demo-plant.sh --shell    # a shell inside the plant instead
#   ./scripts/demo-plant.sh --exec PROGRAM [ARGS...]   # one program (tests)
#
# The computer's namespace has two segments:
#   kvqpc0 198.51.100.1/24    segment A: boards 198.51.100.10 (open),
#                             .11 (settings lock on), .12 (setup window
#                             closed), a board lost in 203.0.113.5/24, and a
#                             host that is no board at 198.51.100.7
#   kvqpc1 203.0.113.129/25   segment B: a board at 203.0.113.130
# Each board is an emulator in a namespace of its own, its interface carrying
# the board's MAC. The lost board's interface also holds 198.51.100.2, the
# address the finder suggests for it, so that the emulator can move there
# (a real board takes a new address by itself).
#
# Everything lives in namespaces this script makes (named kvqdemo<pid>-...):
# the veth pairs are made inside them, and nothing is added to, or sent on,
# this machine's own interfaces. All of it is removed when the script ends,
# however it ends (and by the next run, if it was killed).
#
# Programs: from --build-dir DIR (default: ./build/bin of this checkout when
# it holds them), else the installed kvq-emulator and kvq-finder. The finder
# and the shell run as the user who called sudo ($SUDO_UID), the emulators
# as root.
set -euo pipefail

usage() {
  echo "usage: $0 [--build-dir DIR] [--shell | --exec PROGRAM [ARGS...]]" >&2
  exit 2
}

here=$(cd "$(dirname "$0")/.." && pwd)
bin_dir=""
mode=finder
exec_argv=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) [ $# -ge 2 ] || usage; bin_dir=$2/bin; shift 2 ;;
    --shell) mode=shell; shift ;;
    --exec) [ $# -ge 2 ] || usage; mode="exec"; shift; exec_argv=("$@"); break ;;
    -h|--help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) usage ;;
  esac
done

[ "$(id -u)" = 0 ] || { echo "$0: run as root (network namespaces need it)" >&2; exit 1; }
command -v ip >/dev/null || { echo "$0: ip (iproute2) is missing" >&2; exit 1; }

program() { # program BUILD_NAME INSTALLED_NAME
  local dir=${bin_dir:-$here/build/bin}
  if [ -x "$dir/$1" ]; then echo "$dir/$1"
  elif command -v "$2" >/dev/null; then command -v "$2"
  else echo "$0: neither $dir/$1 nor $2 found: build first (or give --build-dir)" >&2; return 1
  fi
}
emulator=$(program board-emulator kvq-emulator)
finder=""
if [ "$mode" = finder ]; then
  finder=$(program kvq-finder kvq-finder)
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || {
    echo "$0: no display: start it from a desktop with sudo -E (keeps DISPLAY), or use --shell" >&2
    exit 1
  }
fi

prefix="kvqdemo$$"
made=()
work=$(mktemp -d)

# Namespaces of earlier runs whose script is gone.
for name in $(ip netns list | awk '{ print $1 }' | grep -E '^kvqdemo[0-9]+-' || true); do
  pid=${name#kvqdemo}; pid=${pid%%-*}
  if ! kill -0 "$pid" 2>/dev/null; then
    for p in $(ip netns pids "$name" 2>/dev/null); do kill -9 "$p" 2>/dev/null || true; done
    ip netns del "$name" 2>/dev/null || true
  fi
done

cleanup() {
  local status=$? name p
  trap - EXIT INT TERM HUP
  # Hosts first, the switch last: their veth ends go with them.
  for (( i=${#made[@]}-1; i>=0; i-- )); do
    name=${made[i]}
    for p in $(ip netns pids "$name" 2>/dev/null); do kill -TERM "$p" 2>/dev/null || true; done
  done
  sleep 0.2
  for (( i=${#made[@]}-1; i>=0; i-- )); do
    name=${made[i]}
    for p in $(ip netns pids "$name" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
    ip netns del "$name" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

new_ns() { # new_ns ROLE: makes the namespace, its name in $ns
  ns="$prefix-$1"
  made+=("$ns") # before it exists: removed however far this gets
  ip netns add "$ns"
  ip -n "$ns" link set lo up
}

new_ns sw; sw=$ns
new_ns pc; pc=$ns
ip -n "$sw" -batch - <<EOF
link add brA type bridge
link set brA up
link add brB type bridge
link set brB up
link add p-pc0 type veth peer name kvqpc0 netns $pc
link set p-pc0 master brA
link set p-pc0 up
link add p-pc1 type veth peer name kvqpc1 netns $pc
link set p-pc1 master brB
link set p-pc1 up
EOF
ip -n "$pc" -batch - <<EOF
addr add 198.51.100.1/24 dev kvqpc0
link set kvqpc0 up
addr add 203.0.113.129/25 dev kvqpc1
link set kvqpc1 up
EOF

port=0
host() { # host ROLE BRIDGE MAC ADDRESS/PREFIX...: a namespace on the bridge
  local role=$1 bridge=$2 mac=$3 name address
  shift 3
  new_ns "$role"
  name=$ns
  port=$((port + 1))
  ip -n "$sw" -batch - <<EOF
link add p-$port type veth peer name kvqhost0 netns $name
link set p-$port master $bridge
link set p-$port up
EOF
  ip -n "$name" link set kvqhost0 address "$mac"
  for address in "$@"; do ip -n "$name" addr add "$address" dev kvqhost0; done
  ip -n "$name" link set kvqhost0 up
}

board() { # board ROLE BRIDGE MAC ADDRESS/PREFIX[,MORE...] [EMULATOR SWITCHES...]
  local role=$1 bridge=$2 mac=$3 addresses=$4 first mask
  shift 4
  IFS=, read -r -a list <<<"$addresses"
  host "$role" "$bridge" "$mac" "${list[@]}"
  first=${list[0]}
  case "${first#*/}" in 24) mask=255.255.255.0 ;; 25) mask=255.255.255.128 ;; *) exit 1 ;; esac
  ip netns exec "$prefix-$role" "$emulator" --listen "${first%/*}:502" --mask "$mask" \
    --discovery 0.0.0.0:7720 --mac "$mac" "$@" >"$work/$role.log" 2>&1 &
}

board b10 brA 02:4b:56:00:00:0a 198.51.100.10/24
board b11 brA 02:4b:56:00:00:0b 198.51.100.11/24 --lock on
board b12 brA 02:4b:56:00:00:0c 198.51.100.12/24 --setup-window 0
board lost brA 02:4b:56:00:00:05 203.0.113.5/24,198.51.100.2/24
board b130 brB 02:4b:56:00:00:82 203.0.113.130/25
host host7 brA 02:00:5e:00:00:07 198.51.100.7/24

for role in b10 b11 b12 lost b130; do
  for _ in $(seq 100); do
    grep -q "^discovery on " "$work/$role.log" 2>/dev/null && break
    sleep 0.05
  done
  grep -q "^discovery on " "$work/$role.log" ||
    { echo "$0: board $role did not start:" >&2; cat "$work/$role.log" >&2; exit 1; }
done

# What a find may reach: the computer's namespace holds only lo and the two
# veth ends made here.
links=$(ip -n "$pc" -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort | tr '\n' ' ')
[ "$links" = "kvqpc0 kvqpc1 lo " ] ||
  { echo "$0: the computer's namespace holds '$links': refusing" >&2; exit 1; }

cat <<EOF
Plant ready (namespace $pc):
  this computer   198.51.100.1/24 (kvqpc0), 203.0.113.129/25 (kvqpc1)
  boards          198.51.100.10, .11 (lock on), .12 (setup window closed),
                  203.0.113.5/24 (lost on segment A), 203.0.113.130/25 (segment B)
  not a board     198.51.100.7 (MAC 02:00:5e:00:00:07)
EOF

as_user=()
if [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]; then
  # Back to the user who called sudo, with the home and runtime folder that
  # the desktop's X authority and Wayland socket are found in.
  home=$(getent passwd "$SUDO_UID" | cut -d: -f6)
  as_user=(setpriv "--reuid=$SUDO_UID" "--regid=${SUDO_GID:-$SUDO_UID}" --init-groups
           env "HOME=$home" "XAUTHORITY=${XAUTHORITY:-$home/.Xauthority}"
           "XDG_RUNTIME_DIR=/run/user/$SUDO_UID")
fi
export KVQ7720_NETNS=$pc
# A build's kvqctl and Python module come first in the shell.
build_bin=$(dirname "$emulator")
if [ -x "$build_bin/kvqctl" ] && [ -e "$build_bin/libVCETHW.so.1" ]; then
  export PATH="$build_bin:$PATH" KVQ7720_LIBRARY="$build_bin/libVCETHW.so.1"
  export PYTHONPATH="$here/python${PYTHONPATH:+:$PYTHONPATH}"
fi
case "$mode" in
  finder)
    echo "Starting the finder; close it to remove the plant."
    ip netns exec "$pc" "${as_user[@]}" "$finder" || true ;;
  shell)
    echo "A shell inside the plant (try: kvqctl find); exit it to remove the plant."
    ip netns exec "$pc" "${as_user[@]}" "${SHELL:-/bin/bash}" || true ;;
  exec)
    set +e
    ip netns exec "$pc" "${exec_argv[@]}"
    status=$?
    set -e
    exit "$status" ;;
esac
