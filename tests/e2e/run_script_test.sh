#!/usr/bin/env bash
# scripts/run without a display, on a database port where nothing listens:
# it reports the console's failed start (the box's text and its reason,
# without the password) and ends by itself, non-zero, within 60 s.
#
#   run_script_test.sh SOURCE_DIR BIN_DIR HOLD_PORT
#
# HOLD_PORT is the tests' hold_port: it keeps the port bound, and nothing
# listening on it, for the whole test.
set -euo pipefail
src=$1
bin=$2
hold_port=$3
# shellcheck source=tests/e2e/held_port.sh
source "$(dirname "${BASH_SOURCE[0]}")/held_port.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/tivalo-run-test.XXXXXX")
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp -a "$bin"/buscapreco "$bin"/termsim "$bin"/libtermlink.so* "$dir"/

hold_a_port "$hold_port" 180 "$dir/port" || { echo "FAILED: hold_port gave no port"; exit 1; }

# A line of the log just before the box: the instance lock cannot be made
# (a folder in its place), which the console says before it starts all
# the same.
mkdir "$dir/arquivo.ini.lock"

password=pw-never-printed-4711
cat >"$dir/arquivo.ini" <<INI
[bd]
host=127.0.0.1
nome=tivalo
[dadosbanco]
login=tivalo
senha=$password
porta=$port
INI

status=0
env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$src/scripts/run" --bin "$dir" \
  </dev/null >"$dir/output" 2>&1 || status=$?
cat "$dir/output"

fail() { echo "FAILED: $*"; exit 1; }
[ "$status" -ne 124 ] || fail "scripts/run was still running after 60 s"
[ "$status" -ne 0 ] || fail "scripts/run exited 0 after a failed start"
grep -qF 'run: the console shows a box that waits for a click: "Não foi possível estabelecer conexão com o Banco de dados!"' "$dir/output" ||
  fail "the box's text was not printed"
grep -qE "run:   reason: database tivalo on 127\.0\.0\.1 port $port as tivalo: .*Connection refused" "$dir/output" ||
  fail "the reason naming the port was not printed"
grep -qE "run: the console ended with status [1-9]" "$dir/output" || fail "the console's end was not reported"
# One box opened; the log's other lines, before and after it, are no box.
grep -qF 'Instance lock' "$dir/output" || fail "no line of the log before the box"
boxes=$(grep -c 'run: the console shows a box' "$dir/output" || true)
[ "$boxes" = 1 ] || fail "$boxes boxes reported, not the one the console opened"
if grep -qF "$password" "$dir/output" "$dir/buscapreco.log"; then fail "the password was printed"; fi
echo "scripts/run reported the failed start with status $status"
