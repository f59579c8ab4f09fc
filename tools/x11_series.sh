#!/bin/bash
# Runs the X11 tests N times in a row on two cores, with a busy loop on the
# first of them, the way a small shared machine runs them:
#   tools/x11_series.sh BUILD N LOG [CORES]
# Each run's ctest output goes to LOG.i and its full log to LOG.i.full; one
# line a run (status, time, failures) is added to LOG.summary.
set -u
B=$(cd "$1" && pwd); N=$2; LOG=$3; CORES=${4:-0,1}
first=${CORES%%,*}
names=$(ctest --test-dir "$B" -N -V 2>/dev/null |
    awk '/Test command:/{cmd=$0} /Test +#/{ if (cmd ~ /x11_/) print $3; cmd=""}' |
    sed 's/[][().*+?^$|]/\\&/g' | paste -sd'|')
[ -n "$names" ] || { echo "no X11 tests in $B" >&2; exit 2; }
taskset -c "$first" bash -c 'while :; do :; done' &
busy=$!
trap 'kill $busy' EXIT
for i in $(seq 1 "$N"); do
    s=$(date +%s.%N)
    taskset -c "$CORES" ctest --test-dir "$B" -R "^($names)( |\$)" -j 3 --timeout 600 >"$LOG.$i" 2>&1
    rc=$?
    e=$(date +%s.%N)
    cp "$B/Testing/Temporary/LastTest.log" "$LOG.$i.full" 2>/dev/null
    echo "run $i rc=$rc $(printf %.1f "$(echo "$e - $s" | bc)") s" \
        "$(grep -E 'tests passed' "$LOG.$i")" \
        "$(grep -E '\(Failed|\(Timeout' "$LOG.$i" | tr '\n' ' ')" | tee -a "$LOG.summary"
done
