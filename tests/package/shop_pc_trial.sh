#!/usr/bin/env bash
# The package on a shop PC whose process 1 is a real systemd: a throw-away
# machine (shop_pc.sh: systemd-nspawn over an overlay of this host's own
# files, its writes in a tmpfs, only a loopback network), never this host.
#
#   shop_pc_trial.sh DEB [--from OLD_DEB] [--log FILE]
#
# Inside it: OLD_DEB first when given, with its settings in the old place
# (/opt/tivalo-buscapreco/arquivo.ini) and its password file, then DEB over
# it (the settings moved byte for byte, the password file moved out, the
# folder root's again); else DEB alone. Then a private PostgreSQL with the
# demo catalogue and the read-only login, the bus policy (only the
# service's account may own the service's name), the service enabled, a
# reboot, termsim's answers, the name on the system bus (nobody refused, an
# operator of the group tivalo served), an operator's window attached (not
# refused), kill -9 (back answering), SIGSTOP (the watchdog kills and
# restarts it), a boot with the database away and the database started
# again, systemctl reload (non-zero while the database is stopped, the
# service serving on), an upgrade while it serves (the settings kept byte
# for byte, the time without answers measured), every program file
# tried for writing as the service's account, and the purge (nothing of the
# package left, /opt kept). Prints one line of figures at the end; every
# step goes to FILE as well when given. Exits 1 with the reason at the first
# failed check, also when the machine cannot boot. Run as root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
deb= old= log=
while [ $# -gt 0 ]; do
  case $1 in
    --from) old=$(realpath "${2:?--from needs a package}"); shift ;;
    --log) log=$(realpath -m "${2:?--log needs a file}"); shift ;;
    -*) sed -n '6,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    *) deb=$(realpath "$1") ;;
  esac
  shift
done
[ -n "$deb" ] || { sed -n '6,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
if [ -n "$log" ]; then
  mkdir -p "$(dirname "$log")"
  exec > >(tee "$log") 2>&1
fi

name=tivalo-buscapreco
account=tivalo-buscapreco
unit=$name.service
machine=$(mktemp -d "${TMPDIR:-/tmp}/tivalo-shop-pc.XXXXXX")
pc() { "$here/shop_pc.sh" "$@"; }
in_pc() { pc in "$machine" "$@"; }
step() { echo "== $*"; }
fail() {
  echo "FAILED: $*"
  if pc in "$machine" true 2>/dev/null; then
    echo "-- the service's journal, last lines:"
    in_pc journalctl -u "$unit" -n 30 --no-pager -o short-monotonic 2>&1 || true
  fi
  exit 1
}
cleanup() { pc down "$machine" >/dev/null 2>&1 || true; rm -rf "$machine"; }
trap cleanup EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

[ "$(id -u)" -eq 0 ] || fail "must run as root (the machine is made with mounts and namespaces)"

# The answers of the demo catalogue (db/demo.sql) to two barcodes.
scan() { in_pc termsim scan --port 6150 --timeout 2 7896005000373 17898980001014 2>/dev/null; }
answers() {
  local a
  a=$(scan) || return 1
  [ "$(sed -n 1p <<<"$a")" = "CAFé TORRADO MOíDO E" ] && [ "$(sed -n 3p <<<"$a")" = "LEITE 1L - CX 12" ] &&
    grep -q '^R\$18[.,]9$' <<<"$a"
}
# Waits up to SECONDS for the service to answer; prints how long it took.
wait_answering() {
  local start limit=$1
  start=$(now)
  while ! answers; do
    awk -v a="$start" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }' && return 1
    sleep 0.2
  done
  since "$start"
}
service_pid() { in_pc systemctl show -p MainPID --value "$unit"; }
restarts() { in_pc systemctl show -p NRestarts --value "$unit"; }
# From the start of the service's process to READY=1 (systemd's "active").
start_to_ready() {
  local started active
  started=$(in_pc systemctl show -p ExecMainStartTimestampMonotonic --value "$unit")
  active=$(in_pc systemctl show -p ActiveEnterTimestampMonotonic --value "$unit")
  awk -v a="$started" -v b="$active" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'
}

step "boot"
started=$(now)
pc up "$machine" || fail "the machine did not boot with systemd as process 1 (above: why)"
[ "$(in_pc cat /proc/1/comm)" = systemd ] || fail "process 1 of the machine is not systemd"
echo "booted in $(since "$started") s"
in_pc mkdir -p /root/trial/new /root/trial/old
pc copy "$machine" "$deb" /root/trial/new
[ -z "$old" ] || pc copy "$machine" "$old" /root/trial/old
new_deb=/root/trial/new/$(basename "$deb")

step "a private PostgreSQL with the demo catalogue and the read-only login"
pg_version=$(in_pc sh -c 'ls /usr/lib/postgresql | sort -n | tail -n 1')
[ -n "$pg_version" ] || fail "no PostgreSQL server on this host to boot the machine with"
in_pc pg_createcluster "$pg_version" main --start -- --auth-local=peer --auth-host=scram-sha-256 >/dev/null ||
  fail "pg_createcluster failed"
in_pc systemctl enable --quiet "postgresql@$pg_version-main" || fail "cannot enable postgresql@$pg_version-main"
password=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
settings_text="[bd]
host=127.0.0.1
nome=tivalo
[dadosbanco]
login=tivalo_leitura
porta=5432
[termlink]
endereco=127.0.0.1
porta=6150
[BP]
line1=Oferta do dia
line2=Café R\$ 9,99
timeex=4
"
pgpass_line="127.0.0.1:5432:tivalo:tivalo_leitura:$password"

if [ -n "$old" ]; then
  step "the older package, its settings in /opt"
  in_pc dpkg -i "/root/trial/old/$(basename "$old")" >/dev/null || fail "dpkg -i of the older package failed"
  printf '%s' "$settings_text" | in_pc sh -c 'cat >/opt/tivalo-buscapreco/arquivo.ini && chmod 664 /opt/tivalo-buscapreco/arquivo.ini && chgrp tivalo /opt/tivalo-buscapreco/arquivo.ini'
  printf '%s\n' "$pgpass_line" | in_pc sh -c 'cat >/etc/tivalo-buscapreco/pgpass'
  settings_before=$(in_pc sha256sum /opt/tivalo-buscapreco/arquivo.ini | cut -d' ' -f1)
  settings_stat_before=$(in_pc stat -c '%a %U %G' /opt/tivalo-buscapreco/arquivo.ini)
fi

step "install"
started=$(now)
in_pc dpkg -i "$new_deb" >"$machine.dpkg.log" 2>&1 || { cat "$machine.dpkg.log"; fail "dpkg -i failed"; }
install_s=$(since "$started")
grep 'README.Debian' "$machine.dpkg.log" >/dev/null || [ -n "$old" ] || fail "postinst did not say what to do next"
sed 's/^/  dpkg: /' "$machine.dpkg.log" | grep -v '^  dpkg: (Reading database' || true
rm -f "$machine.dpkg.log"
echo "installed in $install_s s"
if [ -n "$old" ]; then
  [ "$(in_pc sha256sum /etc/tivalo-buscapreco/arquivo.ini | cut -d' ' -f1)" = "$settings_before" ] ||
    fail "the upgrade did not move the settings to /etc byte for byte"
  [ "$(in_pc stat -c '%a %U %G' /etc/tivalo-buscapreco/arquivo.ini)" = "$settings_stat_before" ] ||
    fail "the settings' mode or owner changed on the move"
  [ "$(in_pc cat /etc/tivalo-buscapreco-service/pgpass)" = "$pgpass_line" ] ||
    fail "the password file was not moved to /etc/tivalo-buscapreco-service"
  in_pc test ! -e /etc/tivalo-buscapreco/pgpass || fail "the password file stayed in the settings' folder"
  in_pc sh -c 'dpkg-statoverride --list /opt/tivalo-buscapreco' >/dev/null 2>&1 &&
    fail "the upgrade kept the folder's statoverride"
  in_pc test ! -e /opt/tivalo-buscapreco/arquivo.ini.lock || fail "the old lock file stayed in /opt"
  echo "upgraded from $(basename "$old"): settings moved byte for byte, password file moved, statoverride gone"
else
  printf '%s' "$settings_text" | in_pc sh -c 'cat >/etc/tivalo-buscapreco/arquivo.ini'
  printf '%s\n' "$pgpass_line" | in_pc sh -c 'cat >/etc/tivalo-buscapreco-service/pgpass'
fi
# Fails unless PATH inside has the mode, owner and group (stat's %a %U %G)
# given.
expect_mode() {
  local path=$1 expected=$2 seen
  seen=$(in_pc stat -c '%a %U %G' "$path")
  [ "$seen" = "$expected" ] || fail "$path is $seen, not $expected"
}
expect_mode /opt/tivalo-buscapreco "755 root root"
expect_mode /etc/tivalo-buscapreco "2775 root tivalo"
expect_mode /etc/tivalo-buscapreco-service "750 root $account"
expect_mode /etc/tivalo-buscapreco-service/pgpass "600 $account $account"
[ "$(in_pc getent passwd "$account" | cut -d: -f5 | cut -d, -f1)" = "Tivalo Busca Preco service" ] ||
  fail "the account's description is $(in_pc getent passwd "$account" | cut -d: -f5)"

in_pc runuser -u postgres -- createdb tivalo || fail "createdb failed"
for sql in schema demo leitura; do
  in_pc runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d tivalo \
    -f "/usr/share/$name/$sql.sql" >/dev/null || fail "psql -f /usr/share/$name/$sql.sql failed"
done
in_pc runuser -u postgres -- psql -X -q -d tivalo \
  -c "ALTER ROLE tivalo_leitura PASSWORD '$password'" >/dev/null || fail "cannot set the login's password"
in_pc setpriv --reuid="$account" --regid="$account" --init-groups \
  env PGPASSFILE=/etc/tivalo-buscapreco-service/pgpass buscapreco --check ||
  fail "buscapreco --check as the service's account failed"

step "the bus policy, before the service runs"
# Asked of the bus itself (RequestName, not queued): 1 when it gives the
# name, the account's; "Access denied" for anyone else. That the account
# may at all shows the bus read the policy again after postinst made the
# account and the group.
bus_name=br.com.tivalo.BuscaPreco1
bus_path=/br/com/tivalo/BuscaPreco1
in_pc test -S /run/dbus/system_bus_socket || fail "no system bus in the machine"
in_pc test -f /usr/share/dbus-1/system.d/$bus_name.conf || fail "no bus policy installed"
own_name() {  # own_name SETPRIV_ARGS...: the reply to RequestName, or the error
  in_pc setpriv "$@" -- busctl call --system org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus RequestName su "$bus_name" 4 2>&1
}
owned=$(own_name --reuid="$account" --regid=tivalo --init-groups) || fail "the service's account may not own $bus_name: $owned"
[ "$owned" = "u 1" ] || fail "the service's account asking for $bus_name: $owned"
in_pc useradd --no-create-home --groups tivalo operador || fail "cannot make the operator's account"
for who in operador nobody; do
  if owned=$(own_name --reuid="$who" --regid="$(in_pc id -gn "$who")" --init-groups); then
    fail "$who may own $bus_name: $owned"
  fi
  grep -qi 'access denied' <<<"$owned" || fail "$who asking for $bus_name: $owned"
done
echo "only $account may own $bus_name (operador, of the group tivalo, and nobody refused)"

step "enable, reboot"
in_pc systemctl enable --quiet "$unit" || fail "systemctl enable failed"
started=$(now)
pc reboot "$machine" || fail "the machine did not boot again"
boot_s=$(since "$started")
answer_s=$(wait_answering 60) || fail "no answer within 60 s of the boot"
ready_s=$(start_to_ready)
echo "boot $boot_s s, then answering after $answer_s s; the service's start to READY: $ready_s s"
in_pc systemctl is-active --quiet "$unit" || fail "the service is not active"
scan | sed 's/^/  termsim: /'
lock=$(in_pc stat -c '%a %U %G' /run/tivalo-buscapreco/arquivo.ini.lock) || fail "no lock file in /run/tivalo-buscapreco"
[ "$lock" = "660 $account tivalo" ] || fail "the lock file is $lock"

step "the service on the system bus"
# The bus side: the name is the service's once it is ready; every call from
# an account outside the policy is refused by the bus, one from an operator
# of the group tivalo is served (LogSince: it reads, it changes nothing).
bus_call() {  # bus_call SETPRIV_ARGS...: LogSince 0 on the service's object
  in_pc setpriv "$@" -- busctl call --system "$bus_name" "$bus_path" "$bus_name" LogSince t 0 2>&1
}
bus_pid=$(in_pc busctl call --system org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
            GetConnectionUnixProcessID s "$bus_name" 2>&1) ||
  fail "$bus_name is not on the system bus while the service is ready: $bus_pid"
[ "$bus_pid" = "u $(service_pid)" ] || fail "$bus_name is owned by $bus_pid, not the service ($(service_pid))"
if refused=$(bus_call --reuid=nobody --regid=nogroup --clear-groups); then
  fail "nobody was served by $bus_name: $refused"
fi
grep -qi 'access denied' <<<"$refused" || fail "nobody calling $bus_name: $refused"
served=$(bus_call --reuid=operador --regid=operador --init-groups) ||
  fail "an operator of the group tivalo was refused by $bus_name: $served"
echo "$bus_name owned by the service ($bus_pid); nobody refused, operador served (${served:0:60}...)"

step "an operator's window while the service runs"
# The window of an operator of the group tivalo attaches to the service on
# the bus: it does not end by itself (ended after 10 s by timeout, status
# 124) and does not say it is refused.
window_status=0
window_text=$(in_pc setpriv --reuid=operador --regid=operador --init-groups \
                env QT_QPA_PLATFORM=offscreen HOME=/tmp XDG_RUNTIME_DIR=/tmp timeout 10 buscapreco 2>&1) ||
  window_status=$?
[ "$window_status" = 124 ] || { echo "$window_text"; fail "the operator's window ended by itself: status $window_status"; }
grep -F ", modo serviço)" <<<"$window_text" >/dev/null &&
  { echo "$window_text"; fail "the operator's window was refused though the service is on the bus"; }
in_pc systemctl is-active --quiet "$unit" || fail "the service is not active after the window"
# The service wrote the window's Attach to its journal with the operator's
# account.
operator_uid=$(in_pc id -u operador)
attach_line=$(in_pc journalctl -u "$unit" -o cat --no-pager | grep -F "bus: Attach from" |
              grep -F "uid $operator_uid" | tail -n 1) ||
  fail "the service's journal has no Attach from the operator's window (uid $operator_uid)"
echo "attached for 10 s, no refusal; the service active; its journal: $attach_line"

step "kill -9"
pid=$(service_pid)
started=$(now)
in_pc kill -9 "$pid"
sleep 0.5
killed_s=$(wait_answering 60) || fail "no answer within 60 s of kill -9"
killed_s=$(since "$started")
[ "$(service_pid)" != "$pid" ] || fail "the same process after kill -9"
echo "kill -9 to answering: $killed_s s"

step "SIGSTOP: the watchdog"
pid=$(service_pid)
before=$(restarts)
started=$(now)
in_pc kill -STOP "$pid"
sleep 1
answers && fail "a stopped service answered"
watchdog_s=$(wait_answering 90) || fail "no answer within 90 s of SIGSTOP"
watchdog_s=$(since "$started")
[ "$(restarts)" -gt "$before" ] || fail "systemd did not restart the stopped service"
in_pc journalctl -u "$unit" --no-pager -b | grep -i 'watchdog timeout' >/dev/null ||
  fail "no watchdog timeout in the journal"
echo "SIGSTOP to answering again: $watchdog_s s (watchdog timeout, then restart)"

step "the database away at boot, then back"
# The cluster's own switch: postgresql.service starts every cluster whose
# start.conf says auto.
in_pc sh -c "echo manual >/etc/postgresql/$pg_version/main/start.conf"
in_pc systemctl disable --quiet "postgresql@$pg_version-main"
# The boot itself must not wait for the service that waits for its
# database: the machine reaches its targets (shop_pc.sh waits for that).
pc reboot "$machine" || fail "the machine did not boot again (does the boot wait for the service?)"
sleep 20
away_state=$(in_pc systemctl show -p ActiveState -p SubState -p NRestarts -p StatusText "$unit" | paste -sd' ')
away_lines=$(in_pc journalctl -u "$unit" -b --no-pager -q | wc -l)
echo "20 s after the boot without a database: $away_state; $away_lines journal lines"
# The service waits for its database in-process: no restart, its status
# says what it waits for, and it does not say it is ready.
[ "$(restarts)" -eq 0 ] || fail "the service was restarted while the database was away: $away_state"
in_pc systemctl show -p StatusText --value "$unit" | grep -q '^waiting for the database' ||
  fail "the service's status does not say it waits for the database: $away_state"
[ "$(in_pc systemctl show -p ActiveState --value "$unit")" = activating ] ||
  fail "the service is not starting while the database is away: $away_state"
in_pc systemctl is-active --quiet "postgresql@$pg_version-main" && fail "the database ran at boot all the same"
answers && fail "answered without a database"
started=$(now)
in_pc systemctl start "postgresql@$pg_version-main" || fail "the database did not start"
db_back_s=$(wait_answering 120) || fail "no answer within 120 s of the database's start"
db_back_s=$(since "$started")
echo "database back to answering: $db_back_s s"
in_pc sh -c "echo auto >/etc/postgresql/$pg_version/main/start.conf"
in_pc systemctl enable --quiet "postgresql@$pg_version-main"

step "systemctl reload"
# It waits for the reload's end and tells how it went: 0 once it
# completed; non-zero while the database is stopped, the service serving on
# from the list it holds (the same process, not restarted), busctl's line
# with the reason in the journal.
started=$(now)
in_pc systemctl reload "$unit" || fail "systemctl reload failed"
reload_s=$(since "$started")
answers || fail "no answer after the reload"
pid=$(service_pid)
before=$(restarts)
in_pc systemctl stop "postgresql@$pg_version-main" || fail "the database did not stop"
started=$(now)
if in_pc systemctl reload "$unit" 2>/dev/null; then
  fail "systemctl reload exited 0 with the database stopped"
fi
failed_reload_s=$(since "$started")
[ "$(service_pid)" = "$pid" ] && [ "$(restarts)" = "$before" ] ||
  fail "the failed reload restarted the service"
in_pc systemctl is-active --quiet "$unit" || fail "the service is not active after the failed reload"
answers || fail "no answer after the failed reload (the list held should serve)"
reload_line=$(in_pc journalctl -u "$unit" -b --no-pager -q --since "-60s" | grep -i 'call failed' | tail -n 1)
[ -n "$reload_line" ] || fail "no line of the failed reload in the journal"
in_pc systemctl start "postgresql@$pg_version-main" || fail "the database did not start again"
for _ in $(seq 1 30); do
  in_pc systemctl reload "$unit" 2>/dev/null && break
  sleep 1
done
in_pc systemctl reload "$unit" || fail "systemctl reload failed with the database back"
answers || fail "no answer after the reload"
echo "reload: status 0 in $reload_s s; with the database stopped non-zero in $failed_reload_s s," \
  "the service serving on (journal: ${reload_line##*]: }); status 0 with it back"

step "upgrade while serving"
settings_before=$(in_pc sha256sum /etc/tivalo-buscapreco/arquivo.ini | cut -d' ' -f1)
pgpass_before=$(in_pc sha256sum /etc/tivalo-buscapreco-service/pgpass | cut -d' ' -f1)
pid=$(service_pid)
probe_log=$machine.probe
( while :; do
    if answers; then echo "$(now) ok"; else echo "$(now) no"; fi
    sleep 0.1
  done ) >"$probe_log" 2>/dev/null &
probe=$!
sleep 2
in_pc dpkg -i "$new_deb" >/dev/null 2>&1 || { kill "$probe"; fail "the upgrade (dpkg -i) failed"; }
sleep 15
kill "$probe"; wait "$probe" 2>/dev/null || true
[ "$(service_pid)" != "$pid" ] || fail "the upgrade did not restart the service"
[ "$(in_pc sha256sum /etc/tivalo-buscapreco/arquivo.ini | cut -d' ' -f1)" = "$settings_before" ] ||
  fail "the upgrade changed the settings"
[ "$(in_pc sha256sum /etc/tivalo-buscapreco-service/pgpass | cut -d' ' -f1)" = "$pgpass_before" ] ||
  fail "the upgrade changed the password file"
tail -n 1 "$probe_log" | grep -q ' ok$' || fail "not answering after the upgrade"
# The longest time between two answers (a probe takes a scan of its own,
# so this is at least the probes' spacing), and how many probes failed.
downtime_s=$(awk '$2 == "ok" { if (last && $1 - last > max) max = $1 - last; last = $1 }
                  END { printf "%.1f", max }' "$probe_log")
failed_probes=$(grep -c ' no$' "$probe_log" || true)
echo "upgrade: settings and password file kept byte for byte; longest time between two answers" \
  "$downtime_s s ($failed_probes of $(wc -l <"$probe_log") probes unanswered)"
rm -f "$probe_log"

step "the service's account against every program file"
files=$(in_pc find /opt/tivalo-buscapreco /usr/share/tivalo-buscapreco /lib/systemd/system/"$unit" \
          /usr/lib/tmpfiles.d/"$name".conf ! -type l | wc -l)
in_pc setpriv --reuid="$account" --regid=tivalo --init-groups -- sh -c '
  bad=0
  for f in $(find /opt/tivalo-buscapreco /usr/share/tivalo-buscapreco /lib/systemd/system/tivalo-buscapreco.service \
               /usr/lib/tmpfiles.d/tivalo-buscapreco.conf ! -type l); do
    if [ -d "$f" ]; then
      if touch "$f/.probe" 2>/dev/null; then echo "writable folder: $f"; bad=1; fi
    else
      if { printf x >>"$f"; } 2>/dev/null; then echo "writable: $f"; bad=1; fi
      if mv -f "$f" "$f.moved" 2>/dev/null; then echo "renamed: $f"; bad=1; fi
    fi
  done
  exit $bad' || fail "the service's account may change a program file (above)"
echo "none of $files program files and folders writable or replaceable by $account"

step "purge"
in_pc dpkg -P "$name" >/dev/null 2>&1 || fail "dpkg -P failed"
for path in /opt/tivalo-buscapreco /etc/tivalo-buscapreco /etc/tivalo-buscapreco-service /run/tivalo-buscapreco \
            /lib/systemd/system/"$unit" /etc/systemd/system/multi-user.target.wants/"$unit"; do
  in_pc test ! -e "$path" -a ! -L "$path" || fail "the purge left $path"
done
in_pc test -d /opt || fail "the purge took /opt away"
in_pc getent passwd "$account" >/dev/null && fail "the purge left the account"
echo "purged: nothing of the package left, /opt kept"

echo "shop PC trial passed: install ${install_s} s, start to READY ${ready_s} s," \
  "kill -9 to answering ${killed_s} s, SIGSTOP (watchdog) to answering ${watchdog_s} s," \
  "systemctl reload ${reload_s} s (failing ${failed_reload_s} s)," \
  "database back to answering ${db_back_s} s, upgrade: longest time between answers ${downtime_s} s"
