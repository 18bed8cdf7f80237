#!/usr/bin/env bash
# Starts a unit's ExecStart= as systemd would, on a machine whose process 1
# is not systemd (run as root):
#
#   run_as_unit.sh UNIT_FILE [NAME=VALUE...]
#
# From the unit's [Service] section it takes ExecStart=, User=, Group=,
# SupplementaryGroups=, UMask=, Environment= and these limits:
#   ProtectSystem=strict   every mount read-only but /proc, /sys and /dev,
#     ReadWritePaths=      except these folders
#   PrivateTmp=yes         an empty /tmp and /var/tmp of its own
#   ProtectHome=yes        /home, /root and /run/user empty and closed
#   NoNewPrivileges=yes, CapabilityBoundingSet= (empty)
#   MemoryDenyWriteExecute=yes  through no_write_execute.py
# A key the unit sets in a way this script does not know ends it with
# status 125 before the program starts, so the run never claims more than
# it did. The mounts are made in a mount namespace of the program's own
# (the rest of the machine sees none of them). The process keeps its id
# through every step: the caller's $! is the program. The environment is
# systemd's for a system service (PATH, LANG, USER, LOGNAME, HOME, SHELL),
# the unit's Environment= and the NAME=VALUE arguments (NOTIFY_SOCKET,
# WATCHDOG_USEC). Standard input is /dev/null; the caller's standard
# output and error stay (where systemd would give the journal).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
unit=$1
shift

die() { echo "run_as_unit: $*" >&2; exit 125; }
[ "$(id -u)" -eq 0 ] || die "must run as root"
[ -r "$unit" ] || die "no unit file $unit"

# The last value of KEY in [Service] (systemd's rule for single values);
# every value of it with --all.
service_values() {
  awk -v key="$1" '
    /^\[/ { section = $0; next }
    section == "[Service]" && index($0, key "=") == 1 { print substr($0, length(key) + 2) }
  ' "$unit"
}
service_value() { service_values "$1" | tail -n 1; }

read -r -a command <<<"$(service_value ExecStart)"
[ ${#command[@]} -gt 0 ] || die "no ExecStart="
case ${command[0]} in
  /*) ;;
  *) die "ExecStart= with a prefix or no absolute path: ${command[0]}" ;;
esac
user=$(service_value User)
[ -n "$user" ] || die "no User="
getent passwd "$user" >/dev/null || die "no account $user"
group=$(service_value Group)
group=${group:-$(id -gn "$user")}
umask_=$(service_value UMask)
umask_=${umask_:-0022}

# The groups: the account's own (initgroups) and SupplementaryGroups=.
groups=$(
  {
    id -G "$user" | tr ' ' '\n'
    for g in $(service_values SupplementaryGroups); do
      getent group "$g" | cut -d: -f3 | grep . || echo "missing:$g"
    done
  } | sort -u | paste -sd,
)
case $groups in *missing:*) die "a supplementary group does not exist: $groups" ;; esac

environment=(
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  LANG=C.UTF-8
  "USER=$user" "LOGNAME=$user"
  "HOME=$(getent passwd "$user" | cut -d: -f6)"
  "SHELL=$(getent passwd "$user" | cut -d: -f7)"
)
while read -r -a assignments; do
  environment+=("${assignments[@]}")
done < <(service_values Environment)
environment+=("$@")

protect_system=$(service_value ProtectSystem)
case $protect_system in strict | "") ;; *) die "ProtectSystem=$protect_system is not known here" ;; esac
read -r -a writable <<<"$(service_values ReadWritePaths | tr '\n' ' ')"
for path in "${writable[@]}"; do
  [ -d "$path" ] || die "ReadWritePaths= names a missing folder: $path"
done
private_tmp=$(service_value PrivateTmp)
protect_home=$(service_value ProtectHome)
case $protect_home in yes | no | "") ;; *) die "ProtectHome=$protect_home is not known here" ;; esac

privileges=(--reuid="$user" --regid="$group" --groups="$groups")
[ "$(service_value NoNewPrivileges)" = yes ] && privileges+=(--no-new-privs)
if [ "$(service_values CapabilityBoundingSet | wc -l)" -gt 0 ]; then
  [ -z "$(service_value CapabilityBoundingSet)" ] ||
    die "CapabilityBoundingSet= other than empty is not known here"
  privileges+=(--inh-caps=-all --bounding-set=-all)
fi
wrapper=()
# Its text, not its path: the source tree may lie under /tmp or /root,
# which the program no longer sees.
[ "$(service_value MemoryDenyWriteExecute)" = yes ] &&
  wrapper=(/usr/bin/python3 -c "$(cat "$here/no_write_execute.py")")

# In the new mount namespace: the writable folders are bound onto
# themselves first (a mount of their own, left writable), then every other
# mount is made read-only, then the private and empty folders are laid
# over it.
mounts() {
  set -e
  local path target
  if [ "$protect_system" = strict ]; then
    for path in "${writable[@]}"; do mount --bind "$path" "$path"; done
    findmnt -rn -o TARGET | sort -u | while read -r target; do
      target=$(printf '%b' "$target")
      case $target in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
      for path in "${writable[@]}"; do [ "$target" = "$path" ] && continue 2; done
      mount -o remount,bind,ro "$target" ||
        { echo "run_as_unit: cannot make $target read-only" >&2; exit 125; }
    done
  fi
  if [ "$private_tmp" = yes ]; then
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /var/tmp
  fi
  if [ "$protect_home" = yes ]; then
    for path in /home /root /run/user; do
      [ -d "$path" ] && mount -t tmpfs -o mode=0000,nosuid,nodev,noexec tmpfs "$path"
    done
  fi
}

export -f mounts
export protect_system private_tmp protect_home
exec unshare --mount --propagation private -- bash -c '
  writable=("${@:2:$1}"); shift $(( $1 + 1 ))
  mounts
  cd /
  umask "$0"
  exec "$@" </dev/null
' "$umask_" "${#writable[@]}" "${writable[@]}" \
  env -i "${environment[@]}" setpriv "${privileges[@]}" -- "${wrapper[@]}" "${command[@]}"
