#!/usr/bin/env bash
# Checks the Debian package and runs the console it holds.
#
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
#
# The package is $TIVALO_PACKAGE_DEB when set, else made here from BUILD_DIR
# with cpack. Its console runs from a scratch root made by dpkg-deb -x, on a
# database made for the test on the private PostgreSQL (TIVALO_TEST_PG*).
set -euo pipefail
src=$1
build=$2
version=$3
name=tivalo-buscapreco
folder=opt/$name

fail() { echo "FAILED: $*" >&2; exit 1; }
for variable in TIVALO_TEST_PGHOST TIVALO_TEST_PGPORT TIVALO_TEST_PGUSER TIVALO_TEST_PGPASSWORD; do
  [ -n "${!variable:-}" ] || fail "$variable is not set (scripts/test starts the private PostgreSQL)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tivalo-package-test.XXXXXX")
console_pid=
database=
psql_() {
  PGPASSWORD=$TIVALO_TEST_PGPASSWORD psql -X -q -v ON_ERROR_STOP=1 -h "$TIVALO_TEST_PGHOST" \
    -p "$TIVALO_TEST_PGPORT" -U "$TIVALO_TEST_PGUSER" "$@"
}
cleanup() {
  set +e
  if [ -n "$console_pid" ]; then kill "$console_pid" 2>/dev/null; wait "$console_pid" 2>/dev/null; fi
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
for wanted in libqt6core6 libqt6gui6 libqt6widgets6 libpq5 libc6 libstdc++6 adduser; do
  grep -qxF "$wanted" <<<"$names" || fail "Depends lacks $wanted"
done
# Nothing for building or testing: no -dev package, no tools, no server.
if grep -E -e '-dev$' -e '^(cmake|ninja-build|build-essential|g\+\+|clang|googletest|postgresql(-[0-9]+)?|xvfb|imagemagick|lintian)$' <<<"$names"; then
  fail "Depends holds a package for building or testing"
fi
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$work/control"
[ "$(tr '\n' ' ' <"$work/control")" = "control md5sums postinst postrm " ] ||
  fail "control files: $(tr '\n' ' ' <"$work/control") (no conffiles: arquivo.ini is never shipped)"

echo "== files" >&2
dpkg-deb -c "$deb" | awk '{ print $1, $6 ($7 ? " " $7 " " $8 : "") }' | sed 's| \./| /|' |
  grep -v '^d' | sort -k2 >"$work/files"
cat >"$work/expected" <<FILES
-rw-r--r-- /$folder/arquivo.ini.example
-rwxr-xr-x /$folder/buscapreco
lrwxrwxrwx /$folder/libtermlink.so -> libtermlink.so.1
lrwxrwxrwx /$folder/libtermlink.so.1 -> libtermlink.so.1.0.0
-rw-r--r-- /$folder/libtermlink.so.1.0.0
-rwxr-xr-x /$folder/termsim
lrwxrwxrwx /usr/bin/buscapreco -> /$folder/buscapreco
lrwxrwxrwx /usr/bin/termsim -> /$folder/termsim
-rw-r--r-- /usr/share/applications/$name.desktop
-rw-r--r-- /usr/share/doc/$name/changelog.gz
-rw-r--r-- /usr/share/doc/$name/copyright
-rw-r--r-- /usr/share/icons/hicolor/128x128/apps/$name.png
-rw-r--r-- /usr/share/icons/hicolor/16x16/apps/$name.png
-rw-r--r-- /usr/share/icons/hicolor/32x32/apps/$name.png
-rw-r--r-- /usr/share/icons/hicolor/48x48/apps/$name.png
-rw-r--r-- /usr/share/lintian/overrides/$name
-rw-r--r-- /usr/share/man/man1/buscapreco.1.gz
-rw-r--r-- /usr/share/man/man1/termsim.1.gz
FILES
sort -k2 -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/files" >&2 || fail "the package's files differ from the list above"
dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -qv '^root/root$' && fail "a file not owned by root"

echo "== lintian" >&2
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --pedantic --display-info "$deb" >&2 || fail "lintian reports errors"
else
  fail "lintian is missing (scripts/setup installs it)"
fi

echo "== the console from the package" >&2
root=$work/root
dpkg-deb -x "$deb" "$root"
for page in buscapreco termsim; do
  man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep . &&
    fail "man page $page has warnings"
done
desktop-file-validate "$root/usr/share/applications/$name.desktop" || fail "the menu entry is not valid"
grep -qxF "Exec=\"/$folder/buscapreco\"" "$root/usr/share/applications/$name.desktop" ||
  fail "the menu entry does not start /$folder/buscapreco"
grep -qxF "Icon=$name" "$root/usr/share/applications/$name.desktop" || fail "the menu entry's icon"
readelf -d "$root/$folder/buscapreco" | grep -qF '[$ORIGIN]' || fail "buscapreco's RUNPATH is not \$ORIGIN"
readelf -S "$root/$folder/buscapreco" | grep -q '\.debug_info' && fail "buscapreco is not stripped"
[ "$("$root/$folder/buscapreco" --version)" = "buscapreco (Tivalo Busca Preço) V. 11" ] ||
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
echo "package $(basename "$deb") checked; its console answered: $(tr '\n' '|' <<<"$answer")"
