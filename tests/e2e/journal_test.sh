#!/usr/bin/env bash
# The program's lines in the system journal, read back with journalctl:
# a database that cannot be reached, in the service and in the window, gives
# the box's text and its reason as errors, the service's start as a notice,
# under SYSLOG_IDENTIFIER=buscapreco; standard error holds the same lines.
#
#   journal_test.sh BIN_DIR HOLD_PORT
#
# No journal runs on a test machine: this one starts systemd-journald in a
# private mount namespace (tmpfs on its run and log folders), so nothing of
# the machine's own journal is read or written. It fails, saying why, where
# no namespace or journal can be had.
set -euo pipefail
bin=$1
hold_port=$2

fail() { echo "FAILED: $*" >&2; exit 1; }
# shellcheck source=tests/e2e/held_port.sh
source "$(dirname "${BASH_SOURCE[0]}")/held_port.sh"

if [ "${TIVALO_JOURNAL_NAMESPACE:-}" != 1 ]; then
  journald=
  for candidate in /lib/systemd/systemd-journald /usr/lib/systemd/systemd-journald; do
    [ -x "$candidate" ] && { journald=$candidate; break; }
  done
  [ -n "$journald" ] || fail "systemd-journald is not installed (scripts/setup installs systemd)"
  command -v journalctl >/dev/null || fail "journalctl is not installed"
  # Root makes the namespace itself; others through a user namespace.
  unshare_args=(-m --propagation private)
  [ "$(id -u)" -eq 0 ] || unshare_args=(-r "${unshare_args[@]}")
  unshare "${unshare_args[@]}" true 2>/dev/null ||
    fail "no private mount namespace can be made here (unshare ${unshare_args[*]}): the journal test needs one"
  TIVALO_JOURNAL_NAMESPACE=1 TIVALO_JOURNALD=$journald \
    exec unshare "${unshare_args[@]}" bash "$0" "$@"
fi

# In the namespace: a journal of our own.
for folder in /run/systemd /run/log /var/log/journal; do
  [ -d "$folder" ] || mkdir -p "$folder" 2>/dev/null || true
  mount -t tmpfs tmpfs "$folder" || fail "cannot mount a tmpfs on $folder"
done
mkdir -p /run/systemd/journal
dir=$(mktemp -d "${TMPDIR:-/tmp}/tivalo-journal-test.XXXXXX")
journal_pid=
holder=
console_pid=
cleanup() {
  set +e
  for pid in $console_pid $holder $journal_pid; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
"$TIVALO_JOURNALD" >"$dir/journald.log" 2>&1 &
journal_pid=$!
for _ in $(seq 1 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
[ -S /run/systemd/journal/socket ] || { cat "$dir/journald.log" >&2; fail "systemd-journald did not start"; }

cp -a "$bin"/buscapreco "$bin"/libtermlink.so* "$dir"/
hold_a_port "$hold_port" 120 "$dir/port" || fail "hold_port gave no port"
cat >"$dir/arquivo.ini" <<INI
[bd]
host=127.0.0.1
nome=tivalo
[dadosbanco]
login=tivalo
porta=$port
INI

box="Não foi possível estabelecer conexão com o Banco de dados!"
reason="reason: database tivalo on 127.0.0.1 port $port as tivalo: "
# The messages of priority PRIORITY (a name) from buscapreco, one a line.
journal() { journalctl -q --no-pager -t buscapreco -p "$1..$1" -o cat 2>/dev/null || true; }

echo "== the service" >&2
# It waits for the database; its first try's lines, then SIGTERM.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$dir/buscapreco" --service \
  2>"$dir/service.err" &
service_pid=$!
for _ in $(seq 1 300); do
  journal notice | grep -q '^waiting for the database ' && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$service_pid" 2>/dev/null || true
status=0
wait "$service_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$dir/service.err" >&2; fail "the service ended with $status, not 0"; }
grep -qF "$box" "$dir/service.err" || fail "standard error lacks the box's text"
sleep 0.5
journal notice | grep -q '^waiting for the database (the database server cannot be reached): ' ||
  { journal notice >&2; fail "the journal lacks the wait for the database as a notice"; }
journal err | grep -qxF "$box" || { journal err >&2; fail "the journal lacks the box's text as an error"; }
journal err | grep -qF "$reason" || { journal err >&2; fail "the journal lacks the reason as an error"; }
journal notice | grep -q '^starting as a service with ' ||
  { journal notice >&2; fail "the journal lacks the service's start as a notice"; }
journal warning | grep -q . && fail "a warning nobody asked for: $(journal warning)"

echo "== the window" >&2
before=$(journal err | grep -cxF "$box" || true)
QT_QPA_PLATFORM=offscreen "$dir/buscapreco" 2>"$dir/window.err" &
console_pid=$!
# The box waits for an operator who never comes; its lines are written as
# it opens.
for _ in $(seq 1 300); do
  [ "$(journal err | grep -cxF "$box" || true)" -gt "$before" ] && break
  kill -0 "$console_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$(journal err | grep -cxF "$box" || true)" -gt "$before" ] ||
  { cat "$dir/window.err" >&2; fail "the window's box is not in the journal"; }
[ "$(journal err | grep -cF "$reason" || true)" -ge 2 ] || fail "the window's reason is not in the journal"
grep -qF "$box" "$dir/window.err" || fail "the window's standard error lacks the box's text"
echo "journal test passed: $(journal err | wc -l) errors, $(journal notice | wc -l) notices from buscapreco"
