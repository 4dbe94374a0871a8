#!/usr/bin/env bash
# The PostgreSQL cluster of the postgres-labelled tests, as a CTest fixture.
#   pg-cluster.sh up STATE           uses the cluster in $KIV_PG_BASE_URL when set (scripts/test starts
#                                    one), else starts a throwaway cluster of its own; without
#                                    PostgreSQL installed it records that the tests are to be skipped
#   pg-cluster.sh down STATE         stops the cluster that "up" started, if it started one
#   pg-cluster.sh run STATE CMD...   runs CMD with KIV_TEST_PG_URL set to the cluster's base URL;
#                                    exits 77 (skipped) when PostgreSQL is not installed
# STATE is a folder in the build tree that holds the cluster's URL between the steps.
set -euo pipefail
throwaway="$(cd "$(dirname "$0")/../.." && pwd)/scripts/pg-throwaway"
command="${1:-}"
state="${2:-}"
[ -n "$state" ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

case "$command" in
  up)
    mkdir -p "$state"
    rm -f "$state/url" "$state/cluster" "$state/skip"
    if [ -n "${KIV_PG_BASE_URL:-}" ]; then
      echo "$KIV_PG_BASE_URL" > "$state/url"
      echo "using the PostgreSQL cluster at $KIV_PG_BASE_URL"
    elif ! ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1; then
      touch "$state/skip"
      echo "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): the postgres tests are skipped"
    else
      dir=$("$throwaway" start)
      echo "$dir" > "$state/cluster"
      cp "$dir/url" "$state/url"
      echo "started a throwaway PostgreSQL cluster at $(cat "$state/url")"
    fi
    ;;
  down)
    if [ -f "$state/cluster" ]; then
      "$throwaway" stop "$(cat "$state/cluster")"
    fi
    rm -f "$state/url" "$state/cluster" "$state/skip"
    ;;
  run)
    shift 2
    if [ -f "$state/skip" ]; then
      echo "skipped: PostgreSQL is not installed"
      exit 77
    fi
    [ -f "$state/url" ] || { echo "pg-cluster.sh: no cluster in $state (the postgres_cluster_up test sets it up)" >&2; exit 1; }
    KIV_TEST_PG_URL="$(cat "$state/url")"
    export KIV_TEST_PG_URL
    exec "$@"
    ;;
  *)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
