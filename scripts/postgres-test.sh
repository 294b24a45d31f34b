#!/usr/bin/env bash
# A PostgreSQL server of the tests' own: a new cluster in a folder of its own (default
# /var/tmp/newsbench-postgres, or NEWSBENCH_POSTGRES_DIR), listening on 127.0.0.1 on a free
# port, with the role and database the report service's tests use. The machine's own
# clusters are never started, stopped or changed.
#   scripts/postgres-test.sh start   prints the address for NEWSBENCH_TEST_POSTGRES on stdout
#   scripts/postgres-test.sh stop    stops the server this script started
# Exits non-zero with a reason on stderr when it cannot (no package, no root or sudo).
set -euo pipefail

role=newsbench
database=newsbench_test
password=newsbench-test
dir=${NEWSBENCH_POSTGRES_DIR:-/var/tmp/newsbench-postgres}
mark=$dir/.newsbench-postgres
data=$dir/data

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
    as_postgres=(runuser -u postgres --)
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
    as_postgres=(sudo -n -u postgres)
else
    echo "a server of the tests' own needs root or password-less sudo" >&2
    exit 1
fi

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -x $bin/initdb ]] || { echo "PostgreSQL is not installed (scripts/deps.sh test installs it)" >&2; exit 1; }
pg_ctl() { "${as_postgres[@]}" "$bin/pg_ctl" -D "$data" "$@"; }

stop() {
    [[ -f $mark ]] || return 0
    if [[ -f $data/postmaster.pid ]]; then
        # Only the pid file's own server: pg_ctl signals the postmaster it names.
        pg_ctl stop -m fast -w >/dev/null 2>&1 || true
    fi
}

free_port() {
    python3 - <<'PY'
import socket
for port in range(55432, 55532):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

start() {
    if [[ -e $dir && ! -f $mark ]]; then
        echo "$dir holds something this script did not make; set NEWSBENCH_POSTGRES_DIR to another folder" >&2
        exit 1
    fi
    stop
    # A new cluster each time: nothing of an earlier run is kept.
    "${as_root[@]}" rm -rf --one-file-system "$dir"
    "${as_root[@]}" install -d -m 755 "$dir"
    "${as_root[@]}" touch "$mark"
    "${as_root[@]}" install -d -o postgres -g postgres -m 700 "$data" "$dir/socket"
    "${as_postgres[@]}" "$bin/initdb" -D "$data" -U postgres --auth-local=peer \
        --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >/dev/null
    local port
    port=$(free_port)
    [[ -n $port ]] || { echo "no free port for PostgreSQL" >&2; exit 1; }
    pg_ctl start -w -l "$dir/socket/server.log" \
        -o "-p $port -k $dir/socket -c listen_addresses=127.0.0.1" >/dev/null
    local psql=("${as_postgres[@]}" "$bin/psql" -h "$dir/socket" -p "$port" -v ON_ERROR_STOP=1 -qtA)
    "${psql[@]}" -c "CREATE ROLE $role LOGIN PASSWORD '$password'" >/dev/null
    "${psql[@]}" -c "CREATE DATABASE $database OWNER $role" >/dev/null
    echo "postgresql://$role:$password@127.0.0.1:$port/$database"
}

case ${1:-start} in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
