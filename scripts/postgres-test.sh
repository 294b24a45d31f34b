#!/usr/bin/env bash
# Starts Debian's PostgreSQL cluster and makes the role and the database the report
# service's tests use; prints the address for NEWSBENCH_TEST_POSTGRES on stdout.
# Exits non-zero with a reason on stderr when it cannot (no package, no root or sudo).
#   scripts/postgres-test.sh
set -euo pipefail

role=newsbench
database=newsbench_test
password=newsbench-test

command -v pg_lsclusters >/dev/null || { echo "PostgreSQL is not installed (scripts/deps.sh test installs it)" >&2; exit 1; }
if [[ $(id -u) -eq 0 ]]; then
    as_root=()
    as_postgres=(runuser -u postgres --)
elif sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
    as_postgres=(sudo -n -u postgres)
else
    echo "starting PostgreSQL needs root or password-less sudo" >&2
    exit 1
fi

read -r version cluster port status _ < <(pg_lsclusters -h | head -n 1) || true
if [[ -z "${version:-}" ]]; then
    version=$(ls /usr/lib/postgresql | sort -V | tail -n 1)
    cluster=main
    "${as_root[@]}" pg_createcluster "$version" "$cluster" >&2
    read -r version cluster port status _ < <(pg_lsclusters -h | head -n 1)
fi
if [[ "$status" != online* ]]; then
    # Only the address goes to stdout: pg_ctlcluster has its own say ("Removed stale pid file.").
    "${as_root[@]}" pg_ctlcluster "$version" "$cluster" start >&2
fi

psql() { "${as_postgres[@]}" psql --port "$port" -v ON_ERROR_STOP=1 -qtA "$@"; }
for _ in $(seq 50); do psql -c 'SELECT 1' >/dev/null 2>&1 && break; sleep 0.2; done
if [[ -z $(psql -c "SELECT 1 FROM pg_roles WHERE rolname = '$role'") ]]; then
    psql -c "CREATE ROLE $role LOGIN PASSWORD '$password'" >/dev/null
fi
if [[ -z $(psql -c "SELECT 1 FROM pg_database WHERE datname = '$database'") ]]; then
    psql -c "CREATE DATABASE $database OWNER $role" >/dev/null
fi
echo "postgresql://$role:$password@127.0.0.1:$port/$database"
