#!/usr/bin/env bash
# Only the PostgreSQL module pays for libpq: it needs libpqxx and exports its
# entry point, and no program or library given after it needs libpq or
# libpqxx at start (each would load them, and TLS, Kerberos and LDAP with
# them, at every start).
# Usage: postgres_linking_check.sh MODULE FILE...
set -u
module=$1
shift
needed() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
bad=0
if [ ! -f "$module" ]; then
  echo "FAIL: no PostgreSQL module at $module"
  exit 1
fi
needed "$module" | grep -q '^libpqxx' || { echo "FAIL: $module does not need libpqxx"; bad=$((bad + 1)); }
nm -D --defined-only "$module" | grep -qw quorvel_postgres_open ||
  { echo "FAIL: $module does not export quorvel_postgres_open"; bad=$((bad + 1)); }
for file in "$@"; do
  if [ ! -f "$file" ]; then
    echo "FAIL: no $file"
    bad=$((bad + 1))
    continue
  fi
  linked=$(needed "$file" | grep -E '^libpq(xx)?[.-]' || true)
  [ -z "$linked" ] || { echo "FAIL: $file needs $(echo $linked)"; bad=$((bad + 1)); }
done
echo "PostgreSQL linking: $module and $# files checked, $bad faults"
[ $bad -eq 0 ]
