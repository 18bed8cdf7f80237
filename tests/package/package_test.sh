#!/usr/bin/env bash
# Checks the Debian package, installs it, and runs the console and the
# service it holds.
#
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
#
# The package is $TIVALO_PACKAGE_DEB when set, else made here from BUILD_DIR
# with cpack. Its console runs from a scratch root made by dpkg-deb -x, on a
# database made for the test on the private PostgreSQL (TIVALO_TEST_PG*);
# so does its systemd unit, through systemd-analyze verify and security.
#
# As root (or through sudo without a password: the script runs itself again
# that way) the package is installed for real with dpkg -i on a machine
# that has no trace of it, its maintainer scripts are checked, the service
# runs as its unit starts it (run_as_unit.sh: its account, environment and
# read-only file system), and the package is removed and purged, leaving
# the machine as it was, also when a check fails. Otherwise that part is
# not run, and the script says so loudly; the service then runs from the
# scratch root as the current account.
set -euo pipefail
src=$1
build=$2
version=$3
name=tivalo-buscapreco
folder=opt/$name
account=tivalo-buscapreco
settings_dir=/etc/tivalo-buscapreco
secrets=/etc/tivalo-buscapreco-service
locks=/run/tivalo-buscapreco
unit_name=$name.service
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fail() { echo "FAILED: $*" >&2; exit 1; }
loud() { printf '\n*****\n***** %s\n*****\n\n' "$*" >&2; }
for variable in TIVALO_TEST_PGHOST TIVALO_TEST_PGPORT TIVALO_TEST_PGUSER TIVALO_TEST_PGPASSWORD; do
  [ -n "${!variable:-}" ] || fail "$variable is not set (scripts/test starts the private PostgreSQL)"
done

if [ "$(id -u)" -ne 0 ] && [ -z "${TIVALO_PACKAGE_TEST_SUDO:-}" ] && command -v sudo >/dev/null 2>&1 &&
   sudo -n true 2>/dev/null; then
  echo "== running again as root through sudo, to install the package" >&2
  pass=(TIVALO_PACKAGE_TEST_SUDO=1 "PATH=$PATH" "TMPDIR=${TMPDIR:-/tmp}"
        "QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}")
  for variable in TIVALO_TEST_PGHOST TIVALO_TEST_PGPORT TIVALO_TEST_PGUSER TIVALO_TEST_PGPASSWORD \
                  TIVALO_PACKAGE_DEB; do
    if [ -n "${!variable:-}" ]; then pass+=("$variable=${!variable}"); fi
  done
  exec sudo -n env "${pass[@]}" bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tivalo-package-test.XXXXXX")
console_pid=
service_pids=()
notify_dirs=()
database=
installed=
made_wants=
psql_() {
  PGPASSWORD=$TIVALO_TEST_PGPASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$TIVALO_TEST_PGHOST" \
    -p "$TIVALO_TEST_PGPORT" -U "$TIVALO_TEST_PGUSER" "$@"
}
cleanup() {
  set +e
  if [ -n "$console_pid" ]; then kill "$console_pid" 2>/dev/null; wait "$console_pid" 2>/dev/null; fi
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  if [ -n "$installed" ]; then
    echo "== purging $name (the machine as it was)" >&2
    dpkg --purge "$name" >/dev/null
  fi
  [ -n "$made_wants" ] && rmdir "$made_wants" 2>/dev/null
  for dir in "${notify_dirs[@]}"; do rm -rf "$dir"; done
  [ -n "$database" ] && psql_ -d postgres -c "drop database if exists $database" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${TIVALO_PACKAGE_DEB:-}" ]; then
  deb=$TIVALO_PACKAGE_DEB
else
  echo "== cpack in $build" >&2
  cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  deb=$(ls "$work"/out/*.deb)
fi
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "${name}_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

echo "== control fields" >&2
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
depends=$(field Depends)
echo "Depends: $depends" >&2
# The package names, without versions or alternatives' bars.
names=$(sed -e 's/ *([^)]*)//g' -e 's/ *[,|] */\n/g' <<<"$depends")
for wanted in libqt6core6 libqt6gui6 libqt6widgets6 libpq5 libsystemd0 libc6 libstdc++6 adduser; do
  grep -qxF "$wanted" <<<"$names" || fail "Depends lacks $wanted"
done
# Nothing for building or testing: no -dev package, no tools, no server.
if grep -E -e '-dev$' -e '^(cmake|ninja-build|build-essential|g\+\+|clang|googletest|postgresql(-[0-9]+)?|xvfb|imagemagick|lintian)$' <<<"$names"; then
  fail "Depends holds a package for building or testing"
fi
# A system bus is recommended, as systemd has it: the service serves without
# one (only the windows and systemctl reload need it); so are Qt's own
# translations.
[ "$(field Recommends)" = "default-dbus-system-bus | dbus-system-bus, qt6-translations-l10n" ] ||
  fail "Recommends: $(field Recommends)"
grep -qxE 'dbus|default-dbus-system-bus|dbus-system-bus' <<<"$names" &&
  fail "Depends holds the system bus: the service must install and serve without one"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$work/control"
[ "$(tr '\n' ' ' <"$work/control")" = "control md5sums postinst postrm preinst prerm " ] ||
  fail "control files: $(tr '\n' ' ' <"$work/control") (no conffiles: arquivo.ini is never shipped)"

echo "== files" >&2
dpkg-deb -c "$deb" | awk '{ print $1, $6 ($7 ? " " $7 " " $8 : "") }' | sed 's| \./| /|' |
  grep -v '^d' | sort -k2 >"$work/files"
cat >"$work/expected" <<FILES
-rw-r--r-- /lib/systemd/system/$unit_name
lrwxrwxrwx /$folder/arquivo.ini -> $settings_dir/arquivo.ini
-rw-r--r-- /$folder/arquivo.ini.example
-rwxr-xr-x /$folder/buscapreco
lrwxrwxrwx /$folder/libtermlink.so -> libtermlink.so.1
lrwxrwxrwx /$folder/libtermlink.so.1 -> libtermlink.so.1.0.0
-rw-r--r-- /$folder/libtermlink.so.1.0.0
-rwxr-xr-x /$folder/termsim
lrwxrwxrwx /usr/bin/buscapreco -> /$folder/buscapreco
lrwxrwxrwx /usr/bin/termsim -> /$folder/termsim
-rw-r--r-- /usr/lib/tmpfiles.d/$name.conf
-rw-r--r-- /usr/share/applications/$name.desktop
-rw-r--r-- /usr/share/dbus-1/system.d/br.com.tivalo.BuscaPreco1.conf
-rw-r--r-- /usr/share/doc/$name/README.Debian
-rw-r--r-- /usr/share/doc/$name/changelog.gz
-rw-r--r-- /usr/share/doc/$name/copyright
-rw-r--r-- /usr/share/icons/hicolor/128x128/apps/$name.png
-rw-r--r-- /usr/share/icons/hicolor/16x16/apps/$name.png
-rw-r--r-- /usr/share/icons/hicolor/32x32/apps/$name.png
-rw-r--r-- /usr/share/icons/hicolor/48x48/apps/$name.png
-rw-r--r-- /usr/share/lintian/overrides/$name
-rw-r--r-- /usr/share/man/man1/buscapreco.1.gz
-rw-r--r-- /usr/share/man/man1/termsim.1.gz
-rw-r--r-- /usr/share/man/man5/arquivo.ini.5.gz
-rw-r--r-- /usr/share/man/pt_BR/man1/buscapreco.1.gz
-rw-r--r-- /usr/share/man/pt_BR/man5/arquivo.ini.5.gz
$(cd "$src/db" && for f in change-*.sql; do echo "-rw-r--r-- /usr/share/$name/$f"; done)
-rw-r--r-- /usr/share/$name/demo.sql
-rw-r--r-- /usr/share/$name/leitura.sql
-rw-r--r-- /usr/share/$name/schema.sql
FILES
sort -k2 -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/files" >&2 || fail "the package's files differ from the list above"
dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -qv '^root/root$' && fail "a file not owned by root"
# Installed disabled: no link of the package's own starts the unit.
grep -E '\.(wants|requires)/' "$work/files" && fail "the package enables its unit"

echo "== lintian" >&2
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --pedantic --display-info "$deb" >&2 || fail "lintian reports errors"
else
  fail "lintian is missing (scripts/setup installs it)"
fi

echo "== the console from the package" >&2
root=$work/root
dpkg-deb -x "$deb" "$root"
for page in man1/buscapreco.1 man1/termsim.1 man5/arquivo.ini.5; do
  man --warnings -l "$root/usr/share/man/$page.gz" 2>&1 >/dev/null | grep . &&
    fail "man page $page has warnings"
  zcat "$root/usr/share/man/$page.gz" | grep -qx '\.SH EXAMPLES' || fail "man page $page has no EXAMPLES"
done
desktop-file-validate "$root/usr/share/applications/$name.desktop" || fail "the menu entry is not valid"
grep -qxF "Exec=\"/$folder/buscapreco\"" "$root/usr/share/applications/$name.desktop" ||
  fail "the menu entry does not start /$folder/buscapreco"
grep -qxF "Icon=$name" "$root/usr/share/applications/$name.desktop" || fail "the menu entry's icon"
readelf -d "$root/$folder/buscapreco" | grep -qF '[$ORIGIN]' || fail "buscapreco's RUNPATH is not \$ORIGIN"
readelf -S "$root/$folder/buscapreco" | grep -q '\.debug_info' && fail "buscapreco is not stripped"
[ "$("$root/$folder/buscapreco" --version)" = "buscapreco (Tivalo Busca Preço) $version" ] ||
  fail "buscapreco --version"

database=tivalo_package_$$
psql_ -d postgres -c "create database $database" >/dev/null
psql_ -d "$database" -f "$src/db/schema.sql" >/dev/null
psql_ -d "$database" -f "$src/db/demo.sql" >/dev/null

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
tport=
for _ in $(seq 1 100); do
  p=$(( 20000 + (RANDOM * 32768 + RANDOM) % 12000 ))
  if port_free "$p"; then tport=$p; break; fi
done
[ -n "$tport" ] || fail "no free port"
# The package's arquivo.ini is a link to /etc: the scratch root's own file.
rm "$root/$folder/arquivo.ini"
cat >"$root/$folder/arquivo.ini" <<INI
[bd]
host=$TIVALO_TEST_PGHOST
nome=$database
[dadosbanco]
login=$TIVALO_TEST_PGUSER
senha=$TIVALO_TEST_PGPASSWORD
porta=$TIVALO_TEST_PGPORT
[termlink]
endereco=127.0.0.1
porta=$tport
INI
QT_QPA_PLATFORM=offscreen "$root/$folder/buscapreco" 2>"$work/console.log" &
console_pid=$!
answer=
for _ in $(seq 1 120); do
  kill -0 "$console_pid" 2>/dev/null || { cat "$work/console.log" >&2; fail "the console ended"; }
  if answer=$("$root/$folder/termsim" scan --port "$tport" --timeout 2 7896005000373 17898980001014 2>/dev/null); then
    break
  fi
  answer=
  sleep 0.5
done
[ -n "$answer" ] || { cat "$work/console.log" >&2; fail "no answer from the console"; }
expected=$(printf '%s\n' "CAFé TORRADO MOíDO E" "R\$18.9" "LEITE 1L - CX 12" "R\$59.88")
[ "$answer" = "$expected" ] || fail "the console answered: $answer"
grep -qF "$TIVALO_TEST_PGPASSWORD" "$work/console.log" && fail "the password is on standard error"
console_answer=$(tr '\n' '|' <<<"$answer")
# The console holds arquivo.ini's lock: it ends before a service may run.
kill "$console_pid" 2>/dev/null
wait "$console_pid" 2>/dev/null || true
console_pid=

echo "== the unit" >&2
unit=$root/lib/systemd/system/$unit_name
# systemd-analyze verify with --root looks for the ExecStart= program and the
# units it names (sysinit.target, network-online.target, ...) in the root:
# a copy of the scratch root with this machine's units beside the package's.
vroot=$work/verify-root
cp -a "$root" "$vroot"
[ -d /lib/systemd/system ] || fail "this machine has no /lib/systemd/system (scripts/setup installs systemd)"
cp -an /lib/systemd/system/. "$vroot/lib/systemd/system/"
# ExecReload= runs the machine's busctl (systemd).
[ -x /usr/bin/busctl ] || fail "this machine has no /usr/bin/busctl (systemd)"
mkdir -p "$vroot/usr/bin"
cp -a /usr/bin/busctl "$vroot/usr/bin/busctl"
# verify prints what it finds wrong, sometimes with status 0 ("ignoring").
if ! MANPATH=$vroot/usr/share/man systemd-analyze verify --root="$vroot" \
       "/lib/systemd/system/$unit_name" >"$work/verify.log" 2>&1 || [ -s "$work/verify.log" ]; then
  cat "$work/verify.log" >&2
  fail "systemd-analyze verify finds fault with $unit_name"
fi
systemd-analyze security --offline=true --root="$vroot" "$unit_name" >"$work/security.log" 2>&1 ||
  { cat "$work/security.log" >&2; fail "systemd-analyze security failed"; }
exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || { cat "$work/security.log" >&2; fail "no exposure level from systemd-analyze security"; }
echo "exposure of $unit_name: $exposure" >&2
awk -v e="$exposure" 'BEGIN { exit !(e <= 4.0) }' ||
  { grep '✗' "$work/security.log" >&2; fail "the unit's exposure $exposure is above 4.0"; }
unit_value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
[ "$(unit_value ExecStart)" = "/$folder/buscapreco --service" ] || fail "ExecStart=$(unit_value ExecStart)"
[ "$(unit_value Type)" = notify ] || fail "Type=$(unit_value Type)"
[ "$(unit_value BusName)" = br.com.tivalo.BuscaPreco1 ] || fail "BusName=$(unit_value BusName)"
# systemd ends ExecReload= at the start's timeout: busctl's own must come
# first, so that a long reload is reported failed by busctl, not killed.
reload_timeout=$(unit_value ExecReload | sed -n 's/.* --timeout=\([0-9]*\) .*/\1/p')
start_timeout=$(unit_value TimeoutStartSec)
[ -n "$reload_timeout" ] && [ -n "$start_timeout" ] && [ "$reload_timeout" -lt "$start_timeout" ] ||
  fail "busctl's --timeout=$reload_timeout is not below TimeoutStartSec=$start_timeout"
[ "$(unit_value User)" = "$account" ] || fail "User=$(unit_value User)"
[ "$(unit_value Environment)" = "PGPASSFILE=$secrets/pgpass" ] || fail "Environment=$(unit_value Environment)"
[ "$(unit_value ReadWritePaths)" = "$settings_dir $locks" ] || fail "ReadWritePaths=$(unit_value ReadWritePaths)"
[ "$(unit_value RuntimeDirectory)" = "$name" ] || fail "RuntimeDirectory=$(unit_value RuntimeDirectory)"
grep -v '^#' "$unit" | grep -qiE 'PGPASSWORD|password=|senha' && fail "the unit holds a password"
stop_timeout=$(unit_value TimeoutStopSec)
[ -n "$stop_timeout" ] || fail "no TimeoutStopSec="

# The service: READY=1 once it serves, a termsim scan answered, STATUS= and
# WATCHDOG=1 (WATCHDOG_USEC short, so several come), its lock file, a
# second service on the same arquivo.ini refused with status 1, SIGTERM
# ending it with status 0 after STOPPING=1, arquivo.ini not written.
#   check_service FOLDER NOTIFY_DIR RUNNER
# RUNNER, a function run in the background, execs the service (so $! is the
# service) with its arguments (NOTIFY_SOCKET=...
# WATCHDOG_USEC=...) added to the service's environment.
check_service() {
  local dir=$1 notify_dir=$2 reader pid second status tries
  shift 2
  local ini=$dir/arquivo.ini
  cp "$ini" "$work/arquivo.ini.before"
  rm -f "$work/notify.log"
  python3 "$here/notify_socket.py" "$notify_dir/notify" "$work/notify.log" 300 9>&- &
  reader=$!
  service_pids+=("$reader")
  for _ in $(seq 1 100); do [ -S "$notify_dir/notify" ] && break; sleep 0.1; done
  [ -S "$notify_dir/notify" ] || fail "the notify socket was not made"

  "$1" NOTIFY_SOCKET="$notify_dir/notify" WATCHDOG_USEC=2000000 </dev/null >"$work/service.log" 2>&1 9>&- &
  pid=$!
  service_pids+=("$pid")
  for tries in $(seq 1 120); do
    grep -qx 'READY=1' "$work/notify.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/service.log" >&2; fail "the service ended before READY=1"; }
    sleep 0.5
  done
  grep -qx 'READY=1' "$work/notify.log" || { cat "$work/service.log" >&2; fail "no READY=1"; }
  answer=$("$dir/termsim" scan --port "$tport" --timeout 5 7896005000373 17898980001014) ||
    { cat "$work/service.log" >&2; fail "the service did not answer termsim"; }
  [ "$answer" = "$expected" ] || fail "the service answered: $answer"
  grep -q '^STATUS=.' "$work/notify.log" || fail "no STATUS= from the service"
  for tries in $(seq 1 60); do
    [ "$(grep -cx 'WATCHDOG=1' "$work/notify.log")" -ge 2 ] && break
    sleep 0.5
  done
  [ "$(grep -cx 'WATCHDOG=1' "$work/notify.log")" -ge 2 ] || fail "no WATCHDOG=1 from the poll tick"
  [ -e "$service_lock" ] || fail "no $service_lock while the service runs"
  [ "$(stat -c %a "$service_lock")" = 660 ] || fail "$service_lock has mode $(stat -c %a "$service_lock")"
  lock_group=$(stat -c %G "$service_lock")

  # A second one on the same arquivo.ini, without the notify socket.
  "$1" </dev/null >"$work/second.log" 2>&1 9>&- &
  second=$!
  service_pids+=("$second")
  for tries in $(seq 1 600); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$second" 2>/dev/null && { kill -KILL "$second"; fail "a second service on the same arquivo.ini went on running"; }
  status=0
  wait "$second" || status=$?
  [ "$status" = 1 ] || { cat "$work/second.log" >&2; fail "a second service on the same arquivo.ini: status $status, not 1"; }
  kill -0 "$pid" 2>/dev/null || fail "the first service ended when the second started"

  kill -TERM "$pid"
  for tries in $(seq 1 $(( stop_timeout * 10 ))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "SIGTERM did not end the service within TimeoutStopSec=$stop_timeout"
  fi
  status=0
  wait "$pid" || status=$?
  [ "$status" = 0 ] || { cat "$work/service.log" >&2; fail "SIGTERM ended the service with status $status"; }
  # The datagram sent before the end may still wait in the reader's socket.
  for _ in $(seq 1 100); do
    grep -qx 'STOPPING=1' "$work/notify.log" && break
    sleep 0.1
  done
  kill "$reader" 2>/dev/null; wait "$reader" 2>/dev/null || true
  grep -qx 'STOPPING=1' "$work/notify.log" || fail "no STOPPING=1"
  [ "$(grep -n -x 'STOPPING=1' "$work/notify.log" | head -n 1 | cut -d: -f1)" -gt \
    "$(grep -n -x 'READY=1' "$work/notify.log" | head -n 1 | cut -d: -f1)" ] ||
    fail "STOPPING=1 came before READY=1"
  cmp -s "$ini" "$work/arquivo.ini.before" || fail "the service wrote arquivo.ini"
  for log in service second; do
    grep -qF "$TIVALO_TEST_PGPASSWORD" "$work/$log.log" && fail "the password is on the service's log ($log)"
  done
  service_pids=()
  echo "service: READY=1, $(grep -cx 'WATCHDOG=1' "$work/notify.log") WATCHDOG=1, a second refused, SIGTERM status 0" >&2
}

# arquivo.ini as the README has the shop write it: no senha, the password in
# the service's password file.
write_settings() {
  cat >"$1" <<INI
[bd]
host=$TIVALO_TEST_PGHOST
nome=$database
[dadosbanco]
login=$TIVALO_TEST_PGUSER
porta=$TIVALO_TEST_PGPORT
[termlink]
endereco=127.0.0.1
porta=$tport
INI
}
pgpass_line="$TIVALO_TEST_PGHOST:$TIVALO_TEST_PGPORT:$database:$TIVALO_TEST_PGUSER:$TIVALO_TEST_PGPASSWORD"
lock_group=
service_lock=
has_service=
"$root/$folder/buscapreco" --help | grep -q -- '--service' && has_service=yes

# Whether this machine may have the package installed and purged again.
# Another run of this test on the same machine waits for this one's purge
# (and this one for it): the lock is held from the check to the end.
why_not=
if [ "$(id -u)" -eq 0 ]; then
  lock_folder=/run/lock
  [ -d "$lock_folder" ] || lock_folder=/tmp
  exec 9>"$lock_folder/tivalo-package-test.lock"
  flock -w 300 9 || fail "another run of this test held $lock_folder/tivalo-package-test.lock for 300 s"
fi
if [ "$(id -u)" -ne 0 ]; then
  why_not="not root, and sudo is missing or asks for a password"
elif [ -n "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null | grep -vx not-installed)" ]; then
  why_not="$name is on this machine already ($(dpkg-query -W -f='${db:Status-Status}' "$name")); it is left alone"
else
  for trace in "passwd $account" "group $account" "group tivalo"; do
    # shellcheck disable=SC2086
    if getent $trace >/dev/null; then why_not="this machine has the $trace already; it is left alone"; fi
  done
  for path in "$settings_dir" "$secrets" "/$folder" "/lib/systemd/system/$unit_name"; do
    if [ -e "$path" ]; then why_not="this machine has $path already; it is left alone"; fi
  done
fi

if [ -z "$why_not" ]; then
  echo "== dpkg -i (purged again at the end)" >&2
  installed=yes
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$name")" = installed ] || fail "$name is not installed"
  IFS=: read -r _ _ uid _ _ home shell < <(getent passwd "$account") || fail "no account $account"
  [ "$uid" -lt 1000 ] || fail "$account is no system account (uid $uid)"
  case $shell in */nologin | */false) ;; *) fail "$account has the login shell $shell" ;; esac
  [ ! -e "$home" ] || [ "$(stat -c %U "$home")" != "$account" ] || fail "$account owns its home $home"
  id -Gn "$account" | tr ' ' '\n' | grep -qx tivalo || fail "$account is not in the group tivalo"
  [ "$(stat -c '%a %U %G' "$settings_dir")" = "2775 root tivalo" ] ||
    fail "$settings_dir is $(stat -c '%a %U %G' "$settings_dir"), not 2775 root tivalo"
  [ "$(stat -c '%a %U %G' "$settings_dir/arquivo.ini")" = "660 root tivalo" ] ||
    fail "$settings_dir/arquivo.ini is $(stat -c '%a %U %G' "$settings_dir/arquivo.ini")"
  cmp -s "$settings_dir/arquivo.ini" "/$folder/arquivo.ini.example" ||
    fail "$settings_dir/arquivo.ini is not made from arquivo.ini.example"
  [ "$(stat -c '%a %U %G' "$locks")" = "2770 $account tivalo" ] ||
    fail "$locks is $(stat -c '%a %U %G' "$locks")"
  [ "$(stat -c '%a %U %G' "$secrets")" = "750 root $account" ] ||
    fail "$secrets is $(stat -c '%a %U %G' "$secrets"), not 750 root $account"
  [ "$(stat -c '%a %U %s' "$secrets/pgpass")" = "600 $account 0" ] ||
    fail "$secrets/pgpass is $(stat -c '%a %U %s' "$secrets/pgpass"), not an empty 600 file of $account"
  [ "$(stat -c '%a %U %G' "/$folder")" = "755 root root" ] ||
    fail "/$folder is $(stat -c '%a %U %G' "/$folder")"
  # The bus policy, with the group the package made: a member of tivalo is
  # served (and may not own the name), which a machine without the package
  # cannot try. The test's private bus reads the source tree's file: the
  # installed one must be the same.
  cmp -s "/usr/share/dbus-1/system.d/br.com.tivalo.BuscaPreco1.conf" \
    "$src/packaging/br.com.tivalo.BuscaPreco1.conf" || fail "the installed bus policy is not packaging/'s"
  if [ -x "$build/bin/bus_access_tests" ]; then
    "$build/bin/bus_access_tests" --gtest_filter='BusPolicy.ServesAMemberOfTheGroupTivalo:BusPolicyOwner.*' \
      >"$work/bus.log" 2>&1 || { cat "$work/bus.log" >&2; fail "the bus policy with the package's group tivalo"; }
    grep -q '^\[  SKIPPED \]' "$work/bus.log" &&
      { cat "$work/bus.log" >&2; fail "the bus policy's test skipped a case though the group tivalo exists"; }
    echo "bus policy: a member of the package's group tivalo served, and refused the name" >&2
  else
    loud "NOT RUN: the bus policy with the package's group (no $build/bin/bus_access_tests)"
  fi
  # Not one of the programs' files may the service's account change.
  while read -r path; do
    if setpriv --reuid="$account" --regid=tivalo --init-groups -- \
         sh -c 'printf x >>"$1" || { [ -d "$1" ] && : >"$1/probe"; }' sh "$path" 2>/dev/null ||
       setpriv --reuid="$account" --regid=tivalo --init-groups -- \
         mv -f "$path" "$path.moved" 2>/dev/null; then
      fail "the account $account may change $path"
    fi
  done < <(find "/$folder" /usr/share/"$name" -xdev ! -type l)
  [ -f "/lib/systemd/system/$unit_name" ] || fail "no /lib/systemd/system/$unit_name"
  if find /etc/systemd -name "$unit_name" 2>/dev/null | grep .; then fail "installing enabled the unit"; fi

  # The password as the README has it filled; a reinstall (postinst
  # configure with the old version) keeps it.
  printf '%s\n' "$pgpass_line" >"$secrets/pgpass"
  dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i again failed"; }
  [ "$(cat "$secrets/pgpass")" = "$pgpass_line" ] || fail "a reinstall changed $secrets/pgpass"
  [ "$(stat -c '%a %U' "$secrets/pgpass")" = "600 $account" ] || fail "a reinstall changed pgpass's mode"

  if [ -n "$has_service" ]; then
    echo "== the service as its unit runs it" >&2
    write_settings "/$folder/arquivo.ini"
    [ -L "/$folder/arquivo.ini" ] || fail "writing the settings replaced the link"
    service_lock=$locks/arquivo.ini.lock
    # Beside /tmp, which the service sees empty (PrivateTmp=yes).
    notify_dir=$(mktemp -d /run/tivalo-package-test.XXXXXX)
    notify_dirs+=("$notify_dir")
    chmod 755 "$notify_dir"
    service_as_unit() { exec bash "$here/run_as_unit.sh" "/lib/systemd/system/$unit_name" "$@"; }
    check_service "/$folder" "$notify_dir" service_as_unit
    [ "$lock_group" = tivalo ] || fail "the lock file belongs to the group $lock_group, not tivalo"
  else
    loud "NOT RUN: the service (buscapreco --help names no --service)"
  fi

  echo "== dpkg -r keeps the settings, the account and the password" >&2
  dpkg -r "$name" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -r failed"; }
  [ ! -e "/lib/systemd/system/$unit_name" ] || fail "dpkg -r left the unit"
  getent passwd "$account" >/dev/null || fail "dpkg -r removed the account"
  [ "$(cat "$secrets/pgpass")" = "$pgpass_line" ] || fail "dpkg -r changed $secrets/pgpass"
  [ -s "$settings_dir/arquivo.ini" ] || fail "dpkg -r removed $settings_dir/arquivo.ini"

  echo "== dpkg -P removes them" >&2
  # What a crash and an administrator's systemctl enable may leave.
  touch "$settings_dir/arquivo.ini" "$settings_dir/arquivo.ini.tmp-4242-a1B2c3" "$locks/arquivo.ini.lock"
  wants=/etc/systemd/system/multi-user.target.wants
  if [ ! -d "$wants" ]; then mkdir -p "$wants"; made_wants=$wants; fi
  ln -s "/lib/systemd/system/$unit_name" "$wants/$unit_name"
  dpkg -P "$name" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -P failed"; }
  installed=
  [ -z "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null | grep -vx not-installed)" ] ||
    fail "$name is still known to dpkg after the purge"
  for trace in "passwd $account" "group $account" "group tivalo"; do
    # shellcheck disable=SC2086
    if getent $trace >/dev/null; then fail "the purge left the $trace"; fi
  done
  for path in "$settings_dir" "$secrets" "$locks" "/$folder" "$wants/$unit_name"; do
    if [ -e "$path" ] || [ -L "$path" ]; then ls -la "$path" >&2; fail "the purge left $path"; fi
  done
  dpkg-statoverride --list "/$folder" >/dev/null 2>&1 && fail "the purge left the folder's statoverride"
  [ -d /opt ] || fail "the purge took /opt away"
  echo "installed, run, removed and purged: the machine is as it was" >&2
else
  loud "NOT RUN: installing the package (dpkg -i), its account, password folder and purge: $why_not"
  if [ -n "$has_service" ]; then
    echo "== the service from the scratch root, as $(id -un)" >&2
    write_settings "$root/$folder/arquivo.ini"
    service_lock=$root/$folder/arquivo.ini.lock
    printf '%s\n' "$pgpass_line" >"$work/pgpass"
    chmod 600 "$work/pgpass"
    service_from_root() {
      exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 PGPASSFILE="$work/pgpass" "$@" \
        "$root/$folder/buscapreco" --service
    }
    check_service "$root/$folder" "$work" service_from_root
  else
    loud "NOT RUN: the service (buscapreco --help names no --service)"
  fi
fi

echo "package $(basename "$deb") checked (unit exposure $exposure); its console answered: $console_answer"
