#!/usr/bin/env bash
# The service when the network to its database stalls: two network
# namespaces of the test's own joined by a veth pair, a private PostgreSQL
# in one, the service and termsim in the other, and nftables in the
# database's namespace dropping every packet to the database's port.
#
#   network_stall_test.sh SOURCE_DIR BIN_DIR
#
# 1. A stall during the first load: a SIGTERM while the connection is in
#    flight ends the service within 2 s; the service serves nothing and
#    says it waits for the database within its connect timeout; once the
#    packets pass again it loads the list and answers.
# 2. A stall during a reload: scans answered from the list in memory; a
#    SIGTERM while the reload's query and the change log's poll are in
#    flight ends the service within
#    2 s, status 0, "stopped" its last line.
# 3. The same stall left to run: the reload fails with one line within the
#    connection's timeouts, scans answered meanwhile; once the packets pass
#    again the next reload mends it.
# Exits 77 (skipped, with the reason) where no namespace, veth or nftables
# can be made; nothing of the host's own network is changed.
set -uo pipefail

src=${1:?source folder}
bin=${2:?folder of buscapreco and termsim}
# shellcheck source=scripts/lib/console.sh
source "$src/scripts/lib/console.sh"
skip() { echo "SKIPPED: $*" >&2; exit 77; }
fail() { echo "FAIL: $*" >&2; [ -n "${log:-}" ] && [ -f "$log" ] && tail -n 30 "$log" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v nft >/dev/null || skip "no nft command (nftables; scripts/setup installs it)"

tag=tv$$
svc=$tag-svc
db=$tag-db
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -n "${service_pid:-}" ] && kill -KILL "$service_pid" 2>/dev/null
  ip netns exec "$db" bash "$src/scripts/pg" stop "$work/pg" >/dev/null 2>&1
  ip netns del "$svc" 2>/dev/null
  ip netns del "$db" 2>/dev/null
  [ -n "${keep:-}" ] && cp "$work"/service-*.log "$keep"/ 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$svc" 2>/dev/null || skip "ip netns add refused (no namespaces here)"
ip netns add "$db" || skip "ip netns add refused for a second namespace"
ip link add "$tag-a" type veth peer name "$tag-b" 2>/dev/null || skip "no veth pair (kernel module veth)"
ip link set "$tag-a" netns "$svc"
ip link set "$tag-b" netns "$db"
# 10.231.0.0/30, inside the two namespaces alone.
ip -n "$svc" addr add 10.231.0.1/30 dev "$tag-a"
ip -n "$db" addr add 10.231.0.2/30 dev "$tag-b"
for ns in "$svc" "$db"; do
  ip -n "$ns" link set lo up
done
ip -n "$svc" link set "$tag-a" up
ip -n "$db" link set "$tag-b" up
ip netns exec "$db" nft add table inet stall 2>/dev/null || skip "nft cannot make a table (no nf_tables)"

# The database: scripts/pg's cluster with the demo catalogue, listening on
# the veth's address (kept in its listen file; its --listen option takes
# loopback addresses alone, for clusters on the host).
mkdir -p "$work/pg"
chmod 755 "$work/pg"
echo 10.231.0.2 >"$work/pg/listen"
# The first start makes the cluster and fails to log in from the veth's
# address; with that address admitted, the second makes the database.
pg() { ip netns exec "$db" bash "$src/scripts/pg" "$@" >>"$work/pg.log" 2>&1; }
pg start "$work/pg"
[ -f "$work/pg/data/pg_hba.conf" ] || { cat "$work/pg.log" >&2; fail "no cluster was made"; }
echo "host all all 10.231.0.0/30 scram-sha-256" >>"$work/pg/data/pg_hba.conf"
pg stop "$work/pg"
pg start "$work/pg" --demo || { cat "$work/pg.log" >&2; fail "the database did not start"; }
# shellcheck disable=SC1091
source "$work/pg/env"
pgport=$TIVALO_TEST_PGPORT
# The catalogue's change log, so that the service follows it on a session of
# its own, which the stalls below hold up as well.
ip netns exec "$db" bash "$src/scripts/pg" psql "$work/pg" -f "$src/db/change-log.sql" \
  >>"$work/pg.log" 2>&1 || { cat "$work/pg.log" >&2; fail "the change log could not be installed"; }

stall() { ip netns exec "$db" nft add chain inet stall input \
  "{ type filter hook input priority 0; tcp dport $pgport drop; }"; }
unstall() { ip netns exec "$db" nft delete chain inet stall input; }

cp -a "$bin"/buscapreco "$bin"/libtermlink.so* "$work"/
cat >"$work/arquivo.ini" <<INI
[bd]
host=10.231.0.2
nome=tivalo
[dadosbanco]
login=tivalo
porta=$pgport
[termlink]
endereco=127.0.0.1
porta=6150
INI

# Starts the service in its namespace; its standard error goes to $log.
start_service() {
  log=$work/service-$1.log
  ip netns exec "$svc" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    PGPASSFILE="$work/pg/pgpass" "$work/buscapreco" --service 2>"$log" &
  service_pid=$!
}
# Waits at most SECONDS for the log to hold a line matching PATTERN.
log_holds() {
  local pattern=$1 seconds=$2 i
  for i in $(seq 1 $((seconds * 10))); do
    grep -qE "$pattern" "$log" && return 0
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qE "$pattern" "$log"
}
# One scan from the service's namespace: the reply's first line.
scan() {
  ip netns exec "$svc" "$bin/termsim" scan --port 6150 --timeout 3 7896005000373 2>/dev/null | head -n 1
}
# Ends the service with SIGTERM: how long it took, in ms, in `took`.
stop_service() {
  local start status=0
  start=$(console_now_ms)
  kill -TERM "$service_pid"
  for _ in $(seq 1 100); do kill -0 "$service_pid" 2>/dev/null || break; sleep 0.05; done
  took=$(( $(console_now_ms) - start ))
  kill -0 "$service_pid" 2>/dev/null && fail "the service still runs $took ms after SIGTERM"
  wait "$service_pid" || status=$?
  service_pid=
  [ "$status" -eq 0 ] || fail "the service ended with status $status"
  tail -n 1 "$log" | grep -q ' stopped' || fail "'stopped' is not the last line"
}

echo "== a stall during the first load" >&2
stall
start_service first-stopped
sleep 2  # its connection in flight
stop_service
[ "$took" -lt 2000 ] || fail "the service took $took ms to stop while it connected"
echo "stopped in $took ms while its first connection was in flight" >&2
start_service first
# The connect timeout (15 s), and the check of whether the server answers.
log_holds '^[0-9: .-]+waiting for the database \(the database server cannot be reached\)' 30 ||
  fail "no line of the wait for the database within 30 s"
[ -z "$(scan)" ] || fail "a terminal was answered before the list was loaded"
unstall
log_holds 'the database answers: the product list loaded after [0-9]+ failed tr' 60 ||
  fail "the service did not load the list once the packets passed"
# The reply to compare the later ones with: the product's description.
cafe=$(scan)
[ -n "$cafe" ] && [ "$cafe" != PRODUTO ] || fail "a scan after the first load was not answered ('$cafe')"
stop_service
echo "first load: waited, then served; stopped in $took ms" >&2

echo "== SIGTERM during a reload in flight, the change log's poll too" >&2
start_service reload
log_holds 'QProduto: [0-9]+ products loaded' 30 || fail "the first load did not complete"
log_holds 'following the change log' 30 || fail "the service does not follow the change log"
for _ in $(seq 1 30); do [ "$(scan)" = "$cafe" ] && break; sleep 0.2; done
stall
kill -HUP "$service_pid"
sleep 2
[ "$(scan)" = "$cafe" ] || fail "a scan during the stalled reload was not answered from memory"
stop_service
[ "$took" -lt 2000 ] || fail "the service took $took ms to stop"
echo "stopped in $took ms with the reload's query and the change log's poll in flight" >&2
unstall

echo "== a reload stalled to its end, then the network back" >&2
start_service recovery
log_holds 'QProduto: [0-9]+ products loaded' 30 || fail "the first load did not complete"
stall
stalled=$(console_now_ms)
kill -HUP "$service_pid"
answered=0
for _ in $(seq 1 20); do [ "$(scan)" = "$cafe" ] && answered=$((answered + 1)); sleep 0.5; done
[ "$answered" -eq 20 ] || fail "only $answered of 20 scans answered from memory during the stall"
# tcp_user_timeout (20 s), then a reconnection's connect timeout (15 s).
log_holds '^[0-9: .-]+the product reload failed: ' 60 ||
  fail "the stalled reload did not fail within 60 s"
failed_after=$(( ($(console_now_ms) - stalled) / 1000 ))
failures=$(grep -c 'the product reload failed: ' "$log")
[ "$failures" -eq 1 ] || fail "$failures failure lines for one reload"
unstall
kill -HUP "$service_pid"
log_holds 'QProduto: the database answers again, down since .* \(1 failed reload\)' 60 ||
  fail "the reload after the stall did not mend the list"
[ "$(scan)" = "$cafe" ] || fail "a scan after the recovery was not answered"
stop_service
echo "network stall test passed: the stalled reload failed after ${failed_after} s with one line," \
  "every scan answered from memory meanwhile" >&2
