# A system bus of the script's own, for the scripts that source it (from
# the top of the tree): a dbus-daemon in a folder of the script's, with the
# configuration the tests use (tests/support/private-bus.conf.in: refused
# by default as on the system's bus, the package's policy file included),
# root allowed to own the console's name (the service runs as root here).
#
#   bus_start DIR
#       Starts the daemon with its socket in DIR, sets bus_pid and exports
#       DBUS_SYSTEM_BUS_ADDRESS; returns 1 when it does not listen in 10 s.
#   bus_stop
#       Ends it.
#   bus_has_name
#       Whether br.com.tivalo.BuscaPreco1 has an owner on it.

bus_start() {
  local dir=${1:?}
  mkdir -p "$dir"
  chmod 755 "$dir"
  local extra='<policy user="root"><allow own="br.com.tivalo.BuscaPreco1"/></policy>'
  sed -e "s|@SOCKET@|$dir/system_bus_socket|" \
      -e "s|@POLICY@|$PWD/packaging/br.com.tivalo.BuscaPreco1.conf|" \
      -e "s|@EXTRA@|$extra|" tests/support/private-bus.conf.in >"$dir/bus.conf"
  rm -f "$dir/system_bus_socket"
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --nosyslog \
    >"$dir/bus.log" 2>&1 &
  bus_pid=$!
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
  for _ in $(seq 1 100); do
    [ -S "$dir/system_bus_socket" ] && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): the private bus did not start" >&2
  cat "$dir/bus.log" >&2
  return 1
}

bus_stop() {
  if [ -n "${bus_pid:-}" ] && kill -0 "$bus_pid" 2>/dev/null; then
    kill "$bus_pid" 2>/dev/null || true
    wait "$bus_pid" 2>/dev/null || true
  fi
  bus_pid=
}

bus_has_name() {
  busctl --system status br.com.tivalo.BuscaPreco1 >/dev/null 2>&1
}
