#!/bin/sh
# The guest's first process (its /init, under busybox). It loads the
# modules in /modules/order, brings loopback up, mounts the host's root
# read-only from the 9p share "host" under a writable layer in memory at
# /root, with the guest's own /proc, /sys, configfs, /dev, /dev/pts and
# /run in it, and the host's writable folder "out" at /out; then runs the
# shell commands of /out/command inside /root, so that every path of the
# host, the build's included, is the same inside. Their output goes to
# /out/output and their exit status to /out/status; the guest then
# powers off.
export PATH=/bin
/bin/busybox --install -s /bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec >/dev/console 2>&1

while read -r module; do
  insmod "/modules/$module" || echo "guest: $module did not load"
done </modules/order
# Servers that the program starts listen on 127.0.0.1.
ip link set lo up

# The virtio device may be probed a moment after its module is in.
share() {
  for try in 1 2 3 4 5 6 7 8 9 10; do
    mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144,$2" "$1" "$3" 2>/dev/null && return 0
    sleep 0.2
  done
  echo "guest: the 9p share $1 cannot be mounted"
  return 1
}

# The host's root, read-only, under a layer in the guest's memory that
# takes every write: the host sees none of them.
enter_host() {
  share host ro,cache=loose /host || return
  mount -t tmpfs tmpfs /writes &&
    mkdir /writes/upper /writes/work &&
    mount -t overlay overlay -o lowerdir=/host,upperdir=/writes/upper,workdir=/writes/work /root &&
    mount -t proc proc /root/proc &&
    mount -t sysfs sysfs /root/sys &&
    mount -t configfs configfs /root/sys/kernel/config &&
    mount -t devtmpfs devtmpfs /root/dev &&
    mkdir -p /root/dev/pts /root/dev/shm &&
    mount -t devpts devpts /root/dev/pts &&
    mount -t tmpfs tmpfs /root/dev/shm &&
    mount -t tmpfs tmpfs /root/run || { echo "guest: the host's root cannot be set up"; return 1; }
}

run() {
  share out cache=none /out || return
  enter_host || return
  chroot /root /bin/sh -c "$(cat /out/command)" </dev/null >/out/output 2>&1
  echo $? >/out/status
}

run
poweroff -f
