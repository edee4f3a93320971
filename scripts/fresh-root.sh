#!/usr/bin/env bash
# Runs commands as a newcomer would: inside a fresh minimal Debian 12 root
# (debootstrap --variant=minbase bookworm, from this machine's configured
# Debian package source) with the repository's HEAD cloned into it, as root,
# with /proc, /sys and /dev bound. Nothing of this machine's installed
# packages reaches the commands, so a missing install step shows.
#
#   ./scripts/fresh-root.sh [NAME=COMMAND]...   (as root; default: ./scripts/test.sh)
#
# Each COMMAND runs with bash in the clone (/root/kvq7720) inside the root, in
# a clean environment, one after the other; the first that fails ends the run.
# How long the root took to make and each command took is printed at the end.
# The base root is kept as a tarball in /var/cache/kvq-fresh-root/ and made
# again when it is missing or a week old; the root itself is
# /var/tmp/kvq-fresh-root (KVQ_FRESH_ROOT), made anew on every run, removed
# after a run that passed and kept for a look after one that failed.
# Beside the tarball, packages/ keeps what the commands build once per
# machine (the package check's 1.1 packages); it is bound into the root as
# /var/cache/kvq-packages.
set -euo pipefail

root=${KVQ_FRESH_ROOT:-/var/tmp/kvq-fresh-root}
cache=${KVQ_FRESH_CACHE:-/var/cache/kvq-fresh-root}
suite=bookworm
tarball=$cache/$suite-minbase.tar.gz
clone=/root/kvq7720
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)

say() { echo "fresh-root: $*"; }
die() {
  echo "fresh-root: FAILED: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || die "run as root: it bootstraps a root and mounts into it"
case $root in
  /*/*) ;;
  *) die "KVQ_FRESH_ROOT must be an absolute path below a folder, not '$root'" ;;
esac
root=$(realpath -m "$root")
staging=$root.bootstrap
marker=.kvq-fresh-root
[ $# -gt 0 ] || set -- "test command=./scripts/test.sh"
for tool in debootstrap git tar gzip chroot mount umount flock; do
  command -v "$tool" >/dev/null || die "'$tool' is missing on this machine (.ci/run installs it)"
done

# ---- Mounts -------------------------------------------------------------------
# Mount points at or below DIR, deepest first, as /proc/self/mountinfo has
# them (spaces and the like come octal-escaped there).
mounts_below() { # DIR
  awk -v dir="$1" '{
      path = $5
      while (match(path, /\\[0-7][0-7][0-7]/)) {
        code = substr(path, RSTART + 1, 3)
        ch = sprintf("%c", (substr(code, 1, 1) * 64) + (substr(code, 2, 1) * 8) + substr(code, 3, 1))
        path = substr(path, 1, RSTART - 1) ch substr(path, RSTART + 4)
      }
      if (path == dir || index(path, dir "/") == 1) print length(path) "\t" path
    }' /proc/self/mountinfo | sort -rn | cut -f2-
}

# Every process whose root folder is inside DIR (what a run left running there).
kill_processes_in() { # DIR
  local pid found=()
  while IFS= read -r pid; do
    [[ $pid =~ ^[0-9]+$ ]] && [ "$pid" != $$ ] && found+=("$pid")
  done < <(find /proc -mindepth 2 -maxdepth 2 -name root \( -lname "$1" -o -lname "$1/*" \) \
    -printf '%h\n' 2>/dev/null | sed 's|^/proc/||')
  [ ${#found[@]} -eq 0 ] && return 0
  say "stopping ${#found[@]} process(es) left in $1"
  kill -KILL "${found[@]}" 2>/dev/null || true
  # Until each is gone or a zombie (nothing of it holds the mounts then).
  local tries state
  for pid in "${found[@]}"; do
    for ((tries = 0; tries < 100; tries++)); do
      [ -e "/proc/$pid" ] || break
      state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null) || break
      [ "${state%% *}" != Z ] || break
      sleep 0.1
    done
  done
}

# Unmounts everything at and below DIR (recursively), lazily as a last resort.
unmount_all() { # DIR
  local path
  kill_processes_in "$1"
  while IFS= read -r path; do
    umount "$path" 2>/dev/null || umount -R "$path" 2>/dev/null || umount -l "$path" 2>/dev/null || true
  done < <(mounts_below "$1")
}

# Deletes DIR, but never through a mount: a root left with /dev bound would
# otherwise take this machine's /dev with it.
remove_tree() { # DIR
  [ -e "$1" ] || return 0
  # Only what this script made: a mistyped KVQ_FRESH_ROOT must not cost a folder.
  if [ -n "$(ls -A "$1")" ] && [ ! -f "$1/$marker" ]; then
    die "REFUSING to delete $1: it has no $marker, so this script did not make it"
  fi
  unmount_all "$1"
  local left
  left=$(mounts_below "$1")
  if [ -n "$left" ]; then
    echo "fresh-root: REFUSING to delete $1: still mounted inside it:" >&2
    echo "$left" >&2
    exit 1
  fi
  rm -rf --one-file-system "$1"
}

mounted=no
step_pid=
result=1
teardown() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$step_pid" ]; then
    kill -KILL -- "-$step_pid" 2>/dev/null || true
    wait "$step_pid" 2>/dev/null || true
    took "$name (stopped)" "$start"
  fi
  # debootstrap mounts /proc and /sys into what it makes.
  unmount_all "$staging"
  if [ "$mounted" = yes ]; then
    unmount_all "$root"
    if [ -n "$(mounts_below "$root")" ]; then
      echo "fresh-root: could not unmount everything below $root:" >&2
      mounts_below "$root" >&2
      status=1
    fi
  fi
  report
  if [ "$status" -eq 0 ] && [ "$result" -eq 0 ]; then
    remove_tree "$root"
  elif [ -f "$root/$marker" ]; then
    say "the root is kept for a look: $root (the next run removes it)"
  fi
  exit "$status"
}
on_signal() {
  echo "fresh-root: interrupted by $1" >&2
  exit 130
}
trap teardown EXIT
trap 'on_signal SIGINT' INT
trap 'on_signal SIGTERM' TERM
trap 'on_signal SIGHUP' HUP

timings=()
report() {
  [ ${#timings[@]} -gt 0 ] || return 0
  say "timings:"
  printf '  %s\n' "${timings[@]}"
}
now() { date +%s; }
took() { # NAME START
  local s=$(($(now) - $2))
  timings+=("$(printf '%-24s %4d min %02d s' "$1" $((s / 60)) $((s % 60)))")
}

# One run per root: a second one would unmount and delete under the first.
mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock -n 9 || die "another run is using $root (lock $root.lock)"

for dir in "$root" "$staging"; do
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -f "$dir/$marker" ]; then
    die "$dir is in the way: it has no $marker, so this script did not make it (KVQ_FRESH_ROOT)"
  fi
done

# ---- The configured Debian package source ---------------------------------
mirror=
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  mirror=$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list ]; then
  mirror=$(awk '$1 == "deb" && $NF != "" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
    /etc/apt/sources.list)
fi
[ -n "$mirror" ] || die "no Debian package source configured in /etc/apt (debian.sources or sources.list)"

# ---- The base root ----------------------------------------------------------
start=$(now)
mkdir -p "$cache"
if [ -z "$(find "$tarball" -mtime -7 2>/dev/null)" ]; then
  say "bootstrapping $suite (minbase) from $mirror into $staging"
  remove_tree "$staging"
  mkdir -p "$staging"
  touch "$staging/$marker"
  if ! debootstrap --variant=minbase "$suite" "$staging" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 30 "$cache/debootstrap.log" >&2
    unmount_all "$staging"
    die "debootstrap (log: $cache/debootstrap.log)"
  fi
  unmount_all "$staging"
  tar -C "$staging" --numeric-owner --exclude="./$marker" -czf "$tarball.$$.tmp" .
  mv "$tarball.$$.tmp" "$tarball"
  remove_tree "$staging"
  took "bootstrap" "$start"
else
  say "base root: $tarball ($(date -r "$tarball" '+%F %H:%M'))"
  timings+=("bootstrap                (kept tarball of $(date -r "$tarball" '+%F %H:%M'))")
fi

start=$(now)
remove_tree "$root"
mkdir -p "$root"
touch "$root/$marker"
tar -C "$root" --numeric-owner -xzf "$tarball"

# The machine's package source, as apt there is configured to reach it: the
# sources and the settings for fetching (proxy, release file dates).
rm -f "$root/etc/apt/sources.list"
# Only Debian's: other sources need keys that a fresh machine does not have.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
else
  cp /etc/apt/sources.list "$root/etc/apt/sources.list"
fi
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] || continue
  if ! grep -vE '^[[:space:]]*(//|#|$)' "$f" | grep -qvE '^[[:space:]]*Acquire::'; then
    cp "$f" "$root$f"
  fi
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# Packages installed into a chroot must not start their services here: they
# would run on this machine's network and keep the root busy.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

# The commit under test, and nothing uncommitted.
head=$(git -C "$repo" rev-parse HEAD)
git clone -q --no-checkout "$repo" "$root$clone"
git -C "$root$clone" checkout -q --detach "$head"
say "cloned $head into $root$clone"

# A root that is a mount point of its own, as on a real machine (ip netns
# needs it), private so that nothing mounted inside leaks out.
mounted=yes
mount --bind "$root" "$root"
mount --make-private "$root"
for d in proc sys dev dev/pts; do mount --bind "/$d" "$root/$d"; done
# Shared memory of its own (Xvfb and Qt use it), gone with the root.
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mkdir -p "$cache/packages" "$root/var/cache/kvq-packages"
mount --bind "$cache/packages" "$root/var/cache/kvq-packages"
took "root unpacked and mounted" "$start"

# ---- The commands -------------------------------------------------------------
for arg in "$@"; do
  name=${arg%%=*}
  command=${arg#*=}
  [ "$name" != "$arg" ] || name=$command
  say "== $name: $command"
  start=$(now)
  # A session of its own, so that the whole of it can be stopped; waited for
  # in the background so that a signal reaches the trap at once.
  setsid chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd $clone && $command" </dev/null 9>&- &
  step_pid=$!
  status=0
  wait "$step_pid" || status=$?
  step_pid=
  took "$name" "$start"
  if [ "$status" -ne 0 ]; then
    echo "fresh-root: FAILED: '$name' ($command) exited $status" >&2
    exit 1
  fi
done
result=0
say "OK: every command passed in the fresh root"
