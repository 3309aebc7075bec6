#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The lab's ingest under load: a throw-away PostgreSQL and Mosquitto (tests/lab/lab_stack.sh),
# zta-lab serve, and zta-lab bench publishing synthetic readings; prints the sustained rate of
# rows into PostgreSQL and the publish-to-row latency (p50, p99, max).
# usage: bench/lab_ingest.sh [ZTA_LAB] [RATE] [SECONDS] [STATIONS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
export ZTA_LAB="${1:-${ZTA_LAB:-$here/build/labd/zta-lab}}"
rate="${2:-2500}"
seconds="${3:-30}"
stations="${4:-50}"
stack="$here/tests/lab/lab_stack.sh"
dir="$(mktemp -d /tmp/zta-lab-bench.XXXXXX)"
trap '"$stack" stop "$dir"; rm -rf "$dir"' EXIT
"$stack" start "$dir"
# shellcheck disable=SC1091
. "$dir/env"
"$stack" lab-start "$dir"
"$ZTA_LAB" bench --broker "mqtt://127.0.0.1:$MQPORT" --stations "$stations" --rate "$rate" \
    --seconds "$seconds"
expected=$((rate * seconds))
q() { psql -X -At "$LAB_CONNINFO" -c "$1"; }
end=$((SECONDS + 120))
until [ "$(q 'SELECT count(*) FROM readings')" -ge "$expected" ] || [ $SECONDS -ge $end ]; do
    sleep 0.2
done
q "SELECT format('%s readings stored of %s sent; sustained %s rows/s; publish to row: p50 %s ms, p99 %s ms, max %s ms',
    count(*), $expected,
    round(count(*) / greatest(extract(epoch FROM max(received) - min(received)), 0.001)),
    round(1000 * percentile_cont(0.5) WITHIN GROUP (ORDER BY extract(epoch FROM received - time))),
    round(1000 * percentile_cont(0.99) WITHIN GROUP (ORDER BY extract(epoch FROM received - time))),
    round(1000 * max(extract(epoch FROM received - time))))
  FROM readings"
grep -c "отказ (" "$dir/zta-lab.log" | sed 's/^/refused: /' || true
