#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A throw-away lab on 127.0.0.1: PostgreSQL (its own cluster in DIR, an unprivileged user when
# run as root), Mosquitto with the persistence the README recommends, and zta-lab serve.
#   lab_stack.sh start DIR      both servers, the schema, the ingest's role; writes DIR/env
#   lab_stack.sh stop DIR       everything it started
#   lab_stack.sh pg-stop DIR | pg-start DIR
#   lab_stack.sh mq-kill DIR (kill -9) | mq-start DIR
#   lab_stack.sh lab-start DIR [N] | lab-stop DIR [N]   (zta-lab serve; ZTA_LAB names the
#       program; N: another instance on the shared subscription; lab-stop DIR stops them all)
# DIR/env: PGPORT, MQPORT, LAB_CONNINFO (the ingest's role: insert and select only),
# LAB_OWNER_CONNINFO, LAB_CONF.
set -euo pipefail

cmd=${1:?usage: lab_stack.sh start|stop|pg-stop|pg-start|mq-kill|mq-start|lab-start|lab-stop DIR}
dir=${2:?the stack folder}
instance=${3:-}
pgbin=${PGBIN:-/usr/lib/postgresql/15/bin}
cap=${LAB_STACK_WAIT:-60}

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits for a command to succeed, at most $cap seconds.
wait_for() {
    local what=$1
    shift
    local end=$((SECONDS + cap))
    until "$@" >/dev/null 2>&1; do
        if [ $SECONDS -ge $end ]; then
            echo "lab_stack: $what did not come up in ${cap} s" >&2
            return 1
        fi
        sleep 0.1
    done
}

pg_start() {
    as_server "$pgbin/pg_ctl" -D "$dir/pg" -l "$dir/sock/pg.log" -w -t "$cap" start >/dev/null
}

mq_start() {
    # Started here, not through as_server: $! must be the broker itself, for mq-kill.
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
            mosquitto -c "$dir/mosquitto.conf" >>"$dir/mosquitto.log" 2>&1 &
    else
        mosquitto -c "$dir/mosquitto.conf" >>"$dir/mosquitto.log" 2>&1 &
    fi
    echo $! >"$dir/mosquitto.pid"
    wait_for "Mosquitto on $MQPORT" python3 -c "import socket; socket.create_connection(('127.0.0.1', $MQPORT), 1)"
}

load_env() {
    # shellcheck disable=SC1091
    . "$dir/env"
}

case "$cmd" in
start)
    mkdir -p "$dir/mq" "$dir/sock"
    chmod 755 "$dir"
    PGPORT=$(free_port)
    MQPORT=$(free_port)
    [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/mq" "$dir/sock"
    as_server mkdir "$dir/pg" 2>/dev/null || { mkdir "$dir/pg"; [ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$dir/pg"; }
    as_server "$pgbin/initdb" -D "$dir/pg" -U postgres -A trust -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    cat >>"$dir/pg/postgresql.conf" <<CONF
port = $PGPORT
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir/sock'
fsync = on
CONF
    pg_start
    owner="host=127.0.0.1 port=$PGPORT user=postgres dbname=zta_lab"
    ingest="host=127.0.0.1 port=$PGPORT user=zta_ingest dbname=zta_lab"
    psql -q -v ON_ERROR_STOP=1 "host=127.0.0.1 port=$PGPORT user=postgres dbname=postgres" \
        -c "CREATE DATABASE zta_lab" -c "CREATE ROLE zta_ingest LOGIN"
    "${ZTA_LAB:-zta-lab}" migrate --database "$owner" >/dev/null
    # The README's grants: insert and read, and the month partitions through one function.
    psql -q -v ON_ERROR_STOP=1 "$owner" <<'SQL'
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
GRANT USAGE ON SCHEMA public TO zta_ingest;
GRANT SELECT, INSERT ON ALL TABLES IN SCHEMA public TO zta_ingest;
ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT ON TABLES TO zta_ingest;
GRANT EXECUTE ON FUNCTION zta_lab_month(timestamptz) TO zta_ingest;
SQL
    cat >"$dir/mosquitto.conf" <<CONF
listener $MQPORT 127.0.0.1
allow_anonymous true
persistence true
autosave_interval 1
persistence_location $dir/mq/
max_queued_messages 100000
CONF
    cat >"$dir/zta-lab.conf" <<CONF
database = $ingest
broker = mqtt://127.0.0.1:$MQPORT
client_id = zta-lab-test
group = zta-lab
CONF
    cat >"$dir/env" <<ENV
PGPORT=$PGPORT
MQPORT=$MQPORT
LAB_CONNINFO="$ingest"
LAB_OWNER_CONNINFO="$owner"
LAB_CONF="$dir/zta-lab.conf"
ENV
    load_env
    mq_start
    ;;
stop)
    "$0" lab-stop "$dir" || true
    if [ -f "$dir/mosquitto.pid" ]; then
        kill "$(cat "$dir/mosquitto.pid")" 2>/dev/null || true
        rm -f "$dir/mosquitto.pid"
    fi
    [ -f "$dir/pg/postmaster.pid" ] && as_server "$pgbin/pg_ctl" -D "$dir/pg" -m immediate -w stop >/dev/null 2>&1 || true
    ;;
pg-stop)
    as_server "$pgbin/pg_ctl" -D "$dir/pg" -m fast -w -t "$cap" stop >/dev/null
    ;;
pg-start)
    pg_start
    ;;
mq-kill)
    pid=$(cat "$dir/mosquitto.pid")
    kill -9 "$pid"
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    rm -f "$dir/mosquitto.pid"
    ;;
mq-start)
    load_env
    mq_start
    ;;
lab-start)
    load_env
    conf="$LAB_CONF"
    if [ -n "$instance" ]; then
        # Another instance on the same shared subscription, with a client id of its own.
        conf="$dir/zta-lab$instance.conf"
        sed "s/^client_id = .*/client_id = zta-lab-test$instance/" "$LAB_CONF" >"$conf"
    fi
    : >"$dir/zta-lab$instance.log"
    "${ZTA_LAB:-zta-lab}" serve --config "$conf" >>"$dir/zta-lab$instance.log" 2>&1 &
    echo $! >"$dir/zta-lab$instance.pid"
    wait_for "zta-lab's subscription" grep -q "подписка принята" "$dir/zta-lab$instance.log"
    ;;
lab-stop)
    for pidfile in "$dir"/zta-lab*.pid; do
        [ -f "$pidfile" ] || continue
        case "$pidfile" in "$dir/zta-lab$instance.pid") ;; *) [ -n "$instance" ] && continue ;; esac
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || true
        end=$((SECONDS + cap))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.05; done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$pidfile"
    done
    ;;
*)
    echo "lab_stack: unknown command $cmd" >&2
    exit 2
    ;;
esac
