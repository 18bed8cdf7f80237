# What the scripts that run the console beside simulated terminals share,
# for the scripts that source it (from the top of the tree, as each of them
# runs). Messages name the sourcing script.
#
#   console_now_ms
#       A monotonic time in ms (the kernel's time since boot, in 10 ms
#       steps): for deadlines and spans, never moved by a clock change.
#   console_free_port
#       Prints a TCP port on 127.0.0.1 that nothing listens on, from 20000
#       to 49999; returns 1 when 200 tries found none.
#   console_app DIR CONSOLE PORT
#       Makes DIR with a copy of the program CONSOLE (and the libtermlink.so
#       beside it) and its arquivo.ini: the private PostgreSQL of
#       TIVALO_TEST_PG* (no password: libpq takes it from PGPASSFILE) and
#       the terminal server on 127.0.0.1:PORT.
#   console_start DIR LOG [ENV...]
#       Starts DIR/buscapreco with the environment's ENV (env's arguments:
#       VAR=value, -u VAR), its output to LOG, and sets console_pid.
#   console_wait_answer PORT BARCODE SECONDS TERMSIM...
#       Waits until the console started last answers a scan of BARCODE on
#       PORT (its first product load done), trying once a second for at
#       most SECONDS; returns 1 with the console's log when it ends first,
#       or a line saying it never answered.
#   console_field JSON NAME
#       The value of NAME in termsim's JSON object at the start of JSON
#       (read with python3's json module): a time in ms to 3 decimals, ""
#       when the key is absent or JSON starts with no object.

console_now_ms() {
  local up _
  read -r up _ </proc/uptime
  echo $(( 10#${up/./} * 10 ))
}

console_free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 30000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
  echo "$(basename "$0"): no free port found" >&2
  return 1
}

console_app() {
  local dir=${1:?} console=${2:?} port=${3:?}
  mkdir -p "$dir"
  cp "$console" "$dir/buscapreco"
  cp -P "$(dirname "$console")"/libtermlink.so* "$dir/" 2>/dev/null || true
  cat >"$dir/arquivo.ini" <<INI
[bd]
host=$TIVALO_TEST_PGHOST
nome=$TIVALO_TEST_PGDATABASE
[dadosbanco]
login=$TIVALO_TEST_PGUSER
porta=$TIVALO_TEST_PGPORT
[termlink]
endereco=127.0.0.1
porta=$port
INI
}

console_start() {
  local dir=${1:?} log=${2:?}
  shift 2
  env "$@" "$dir/buscapreco" >"$log" 2>&1 &
  console_pid=$!
  console_log=$log
}

console_wait_answer() {
  local port=${1:?} barcode=${2:?} seconds=${3:?}
  shift 3
  for _ in $(seq 1 "$seconds"); do
    if ! kill -0 "$console_pid" 2>/dev/null; then
      echo "$(basename "$0"): the console ended" >&2
      cat "$console_log" >&2
      return 1
    fi
    "$@" scan --port "$port" --timeout 2 "$barcode" >/dev/null 2>&1 && return 0
    sleep 1
  done
  echo "$(basename "$0"): the console never answered" >&2
  return 1
}

console_field() {
  python3 -c '
import json, sys
try:
    # Words of the caller may follow the object.
    value = json.JSONDecoder().raw_decode(sys.argv[1].lstrip())[0].get(sys.argv[2])
except (ValueError, AttributeError):
    value = None  # no object: termsim failed, and said why
if value is None:
    print("")
elif isinstance(value, float):
    print("%.3f" % value)
else:
    print(value)
' "$1" "$2"
}
