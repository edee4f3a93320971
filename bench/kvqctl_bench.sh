#!/bin/sh
# kvqctl as whole processes, measured with hyperfine against the real
# emulator on loopback (a benchmark, not a test: CTest does not run it).
#
#   bench/kvqctl_bench.sh [BIN_DIR] [RUNS]
#
# BIN_DIR holds kvqctl and board-emulator (default build/bin); RUNS is the
# number of timed runs per command (default 300; the 64-board write gets a
# fifth of that). Needs hyperfine and mbpoll. Prints a Markdown table of
# medians and ratios; docs/performance.md ("kvqctl") says how to read it.
set -eu

BIN=${1:-build/bin}
RUNS=${2:-300}
KVQCTL=$BIN/kvqctl
EMULATOR=$BIN/board-emulator
for tool in hyperfine mbpoll python3; do
    command -v "$tool" >/dev/null || { echo "kvqctl_bench: $tool is missing" >&2; exit 1; }
done
[ -x "$KVQCTL" ] && [ -x "$EMULATOR" ] || { echo "kvqctl_bench: no kvqctl or board-emulator in $BIN" >&2; exit 1; }

WORK=$(mktemp -d)
PIDS=""
cleanup() {
    for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Starts an emulator on loopback with a free port and sets PORT once the
# emulator says it listens (its output goes to a file of its own). Runs in
# this shell, not in $(...), so that PIDS keeps the process for cleanup.
start_emulator() {
    log=$WORK/emulator.$(date +%s%N).log
    "$EMULATOR" --listen 127.0.0.1:0 --discovery 127.0.0.1:0 "$@" >"$log" 2>&1 &
    PIDS="$PIDS $!"
    tries=0
    while ! grep -q '^listening on 127\.0\.0\.1:' "$log"; do
        tries=$((tries + 1))
        [ $tries -lt 200 ] || { echo "kvqctl_bench: emulator did not start: $(cat "$log")" >&2; exit 1; }
        sleep 0.05
    done
    PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log" | head -n 1)
}

start_emulator
ONE=$PORT
start_emulator --boards 64
MANY=$PORT
HOSTS=""
i=1
while [ $i -le 64 ]; do
    HOSTS="$HOSTS 127.0.0.$i:$MANY"
    i=$((i + 1))
done

# -N: no shell in between, so the figures are the programs' own.
hyperfine -N --style basic --warmup 20 --runs "$RUNS" --export-json "$WORK/write.json" \
    "$KVQCTL write 127.0.0.1:$ONE 0x7E" \
    "mbpoll -m tcp -p $ONE -a 1 -t 0 -r 1 127.0.0.1 0 1 1 1 1 1 1 0" >&2
hyperfine -N --style basic --warmup 20 --runs "$RUNS" --export-json "$WORK/read.json" \
    "$KVQCTL read 127.0.0.1:$ONE" \
    "mbpoll -m tcp -p $ONE -a 1 -t 0 -r 1 -c 8 -1 127.0.0.1" >&2
hyperfine -N --style basic --warmup 5 --runs $((RUNS / 5)) --export-json "$WORK/boards.json" \
    "$KVQCTL write$HOSTS 0x7E" \
    "$KVQCTL write 127.0.0.1:$MANY 0x7E" >&2

# Every board of the 64 must have taken the byte.
"$KVQCTL" read $HOSTS | grep -c ': outputs 0x7E ' | grep -qx 64 ||
    { echo "kvqctl_bench: not every board holds 0x7E" >&2; exit 1; }

python3 - "$WORK" <<'PY'
import json, statistics, sys
work = sys.argv[1]
def medians(name):
    results = json.load(open(f"{work}/{name}.json"))["results"]
    return [(statistics.median(r["times"]) * 1000, statistics.quantiles(r["times"], n=100)[98] * 1000,
             len(r["times"])) for r in results]
rows = [("`kvqctl write` (one board)", "mbpoll: the same FC15 write", "write", 1.2),
        ("`kvqctl read` (one board)", "mbpoll: the same FC01 read", "read", 1.2),
        ("`kvqctl write` to 64 boards", "`kvqctl write` to one board", "boards", 4.0)]
print("| Measure | n | median | p99 | Baseline | median | p99 | ratio (median) | Target | Met |")
print("|---|---|---|---|---|---|---|---|---|---|")
for measure, baseline, name, target in rows:
    (m, p, n), (bm, bp, _) = medians(name)
    ratio = m / bm
    print(f"| {measure} | {n} | {m:.2f} ms | {p:.2f} ms | {baseline} | {bm:.2f} ms | {bp:.2f} ms "
          f"| {ratio:.2f}x | ≤ {target:g}x | {'yes' if ratio <= target else 'no'} |")
PY
