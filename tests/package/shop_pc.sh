#!/usr/bin/env bash
# A throw-away Debian "shop PC" with a real systemd as PID 1, for trying a
# package and its systemd unit on a host whose own PID 1 is not systemd
# (a container, a CI runner). Run as root.
#
#   shop_pc.sh up DIR            boot the machine kept in DIR (made if missing)
#   shop_pc.sh in DIR CMD...     run CMD inside as root, e.g. dpkg -i /tmp/x.deb,
#                             systemctl status, journalctl -u NAME
#   shop_pc.sh copy DIR SRC DST  copy the host's file or folder SRC into the
#                             folder DST inside
#   shop_pc.sh reboot DIR        power off and boot again; what was written
#                             inside stays
#   shop_pc.sh down DIR          power off, unmount, remove what up made
#
# The machine boots this host's own installation: its root is an overlay
# with the host's / below, read-only, and a tmpfs mounted on DIR/rw above
# that takes every write, so the host's files are never changed. Inside, it
# has its own copy of the dpkg database, its own empty /tmp, its own
# machine-id, only a loopback network, and no timers, no cron, no
# policy-rc.d and none of the host's PostgreSQL clusters. The tmpfs and the
# overlay are mounted in the host's mount namespace, so they outlive a
# power-off: reboot keeps what was installed; down throws it away.
#
# systemd-nspawn is the host's if installed, else it is unpacked into
# DIR/nspawn from the systemd-container package (apt-get download, the
# version of the host's systemd); nothing is installed on the host.
set -euo pipefail

die() { echo "shop_pc: $*" >&2; exit 1; }
usage() { sed -n '6,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

[ $# -ge 2 ] || usage
cmd=$1 dir=$(realpath -m "$2"); shift 2
name=shop-pc-$(basename "$dir" | tr -c 'A-Za-z0-9-\n' '-' | cut -c1-50)
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

nspawn_pid() {   # the running systemd-nspawn of DIR, if any
  local p
  p=$(cat "$dir/pid" 2>/dev/null) || return 1
  [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd-nspawn ] && echo "$p"
}
leader() {       # the machine's PID 1, as the host numbers it
  local p c
  p=$(nspawn_pid) || die "$dir is not up"
  c=$(cat "/proc/$p/task/$p/children" 2>/dev/null)
  [ -n "$c" ] || die "$dir is starting or stopping"
  echo "${c%% *}"
}
inside() {
  local l
  l=$(leader) || exit 1
  nsenter -t "$l" -m -u -i -n -p -C -r -w -- env -i PATH="$path" \
    HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 SYSTEMD_PAGER=cat "$@"
}

# The cgroup folders the machine runs in. Hybrid hosts (cgroup v1 with a
# name=systemd hierarchy, cgroup2 on .../unified) need both.
cgroups() {
  if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    echo "/sys/fs/cgroup/$name"
  elif [ "$(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ] &&
       [ -d /sys/fs/cgroup/systemd ]; then
    echo "/sys/fs/cgroup/systemd/$name /sys/fs/cgroup/unified/$name"
  else
    die "no cgroup2 hierarchy on /sys/fs/cgroup or /sys/fs/cgroup/unified: systemd-nspawn cannot run here"
  fi
}

checks() {
  [ "$(id -u)" -eq 0 ] || die "must run as root"
  grep -qw overlay /proc/filesystems || die "the kernel has no overlay file system"
  [ -x /lib/systemd/systemd ] || die "no systemd on this host (the package systemd): the machine boots the host's files"
  cgroups >/dev/null
  nspawn=$(command -v systemd-nspawn || echo "$dir/nspawn/usr/bin/systemd-nspawn")
  [ -x "$nspawn" ] && return
  local v
  v=$(dpkg-query -W -f='${Version}' systemd)
  mkdir -p "$dir/nspawn"
  (cd "$dir/nspawn" && apt-get download -q -o APT::Sandbox::User=root \
     "systemd-container=$v" >/dev/null) ||
    die "cannot download systemd-container $v (the version of this host's systemd)"
  dpkg -x "$dir"/nspawn/systemd-container_*.deb "$dir/nspawn"
}

# An empty folder of the upper layer that hides the host's: a whiteout in
# the upper layer, then mkdir through the overlay makes it opaque.
hide() {
  local d
  for d in "$@"; do
    [ -d "$d" ] || continue
    mkdir -p "$dir/rw/upper$(dirname "$d")"
    mknod "$dir/rw/upper$d" c 0 0
    mkdir "$dir/root$d"
    chown --reference="$d" "$dir/root$d"
    chmod --reference="$d" "$dir/root$d"
  done
}

prepare() {      # first boot only: what in the host's files would clash
  local r=$dir/root t
  hide /var/lib/dpkg /tmp /var/tmp /etc/postgresql /var/lib/postgresql /var/log/postgresql
  cp -a /var/lib/dpkg/. "$r/var/lib/dpkg/"
  # A container image's policy-rc.d stops package scripts from starting
  # services; a PC has none.
  rm -f "$r/usr/sbin/policy-rc.d"
  tr -d - </proc/sys/kernel/random/uuid >"$r/etc/machine-id"
  echo "$name" >"$r/etc/hostname"
  : >"$r/etc/fstab"
  mkdir -p "$r/etc/systemd/system"
  shopt -s nullglob
  for t in "$r"/{lib,usr/lib,etc}/systemd/system/*.timer cron.service anacron.service; do
    ln -sfn /dev/null "$r/etc/systemd/system/${t##*/}"
  done
  touch "$dir/rw/prepared"
}

boot() {
  mkdir -p "$dir/rw" "$dir/root"
  mountpoint -q "$dir/rw" || mount -t tmpfs -o mode=700 shop-pc "$dir/rw"
  mkdir -p "$dir/rw/upper" "$dir/rw/work"
  mountpoint -q "$dir/root" ||
    mount -t overlay shop-pc -o "lowerdir=/,upperdir=$dir/rw/upper,workdir=$dir/rw/work" "$dir/root"
  [ -e "$dir/rw/prepared" ] || prepare
  local cg
  for cg in $(cgroups); do mkdir -p "$cg"; done
  # In cgroups of its own, in a mount namespace with a /run of its own (so
  # nspawn leaves nothing in the host's /run), cgroup2 inside as on a
  # Debian 12 PC, no image lock file beside DIR.
  (
    for cg in $(cgroups); do echo "$BASHPID" >"$cg/cgroup.procs"; done
    export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 SYSTEMD_NSPAWN_LOCK=0
    exec unshare --mount --propagation private -- sh -c \
      'mount -t tmpfs -o mode=755 shop-pc /run && exec "$@"' sh \
      "$nspawn" --quiet --boot --directory="$dir/root" --machine="$name" \
      --keep-unit --register=no --private-network --link-journal=no \
      --resolv-conf=off --timezone=off --console=read-only
  ) </dev/null >"$dir/console.log" 2>&1 &
  echo $! >"$dir/pid"
  local start=$SECONDS state=
  while [ $((SECONDS - start)) -lt 90 ]; do
    sleep 0.5
    if [ ! -e "/proc/$(cat "$dir/pid")" ]; then
      tail -n 20 "$dir/console.log" >&2
      die "systemd-nspawn ended during the boot (above: the end of $dir/console.log)"
    fi
    state=$(inside systemctl is-system-running 2>/dev/null) || true
    case $state in
      running|degraded) echo "shop-pc: $name $state after $((SECONDS - start)) s" >&2; return ;;
      starting)
        # Its targets reached, a service still starting (one that waits for
        # a server, say) keeps the state "starting": booted all the same.
        if inside systemctl is-active --quiet multi-user.target 2>/dev/null; then
          echo "shop-pc: $name booted after $((SECONDS - start)) s (multi-user.target reached;" \
            "still starting: $(inside systemctl list-jobs --no-legend 2>/dev/null | awk '{print $2}' | paste -sd' ')" >&2
          return
        fi ;;
    esac
  done
  die "not booted after 90 s (state: ${state:-none}); see $dir/console.log"
}

poweroff() {     # SIGTERM makes nspawn halt the machine cleanly
  local p
  p=$(nspawn_pid) || return 0
  kill -TERM "$p"
  for _ in $(seq 300); do [ -e "/proc/$p" ] || return 0; sleep 0.1; done
  echo "shop-pc: no clean halt in 30 s, killing it" >&2
  kill -KILL "$p"
  while [ -e "/proc/$p" ]; do sleep 0.1; done
}

case $cmd in
  up)
    checks
    if nspawn_pid >/dev/null; then echo "shop-pc: $dir is up already" >&2; exit 0; fi
    boot ;;
  in)
    [ $# -ge 1 ] || usage
    inside "$@" ;;
  copy)
    [ $# -eq 2 ] || usage
    [ -e "$1" ] || die "no $1"
    tar -C "$(dirname "$1")" -cf - "$(basename "$1")" | inside tar -xf - -C "$2" ;;
  reboot)
    checks
    poweroff
    boot ;;
  down)
    [ "$(id -u)" -eq 0 ] || die "must run as root"
    poweroff
    for m in "$dir/root" "$dir/rw"; do
      if mountpoint -q "$m"; then umount "$m" || die "cannot unmount $m"; fi
    done
    for cg in $(cgroups); do
      if [ -d "$cg" ]; then find "$cg" -depth -type d -exec rmdir {} +; fi
    done
    rm -rf "$dir/nspawn" "$dir/pid" "$dir/console.log"
    rmdir "$dir/root" "$dir/rw" 2>/dev/null || true
    rmdir "$dir" 2>/dev/null || true ;;
  *) usage ;;
esac
