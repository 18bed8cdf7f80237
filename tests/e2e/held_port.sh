# Sourced by the end-to-end shell tests: a TCP port on 127.0.0.1 where
# nothing answers, held by the hold_port helper.
#
#   hold_a_port HOLD_PORT SECONDS FILE
#
# Starts HOLD_PORT for SECONDS, writing its port to FILE, and sets `holder`
# (its process, for the caller's clean-up) and `port`. Returns 1 when it
# gave no port.
hold_a_port() {
  "$1" "$2" >"$3" </dev/null &
  holder=$!
  for _ in $(seq 1 200); do
    [ -s "$3" ] || ! kill -0 "$holder" 2>/dev/null && break
    sleep 0.05
  done
  port=$(head -n 1 "$3")
  [[ "$port" =~ ^[1-9][0-9]*$ ]]
}
