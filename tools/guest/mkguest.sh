#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# mkguest.sh CACHE TANDEMO: the small Linux guest the guest tests boot under
# QEMU, in the directory CACHE (under the build directory):
#   CACHE/vmlinuz     Debian's cloud kernel (its 8250 serial driver and
#                     devtmpfs are built in, so the guest needs no modules)
#   CACHE/initrd.img  busybox, the guest's /init (tools/guest/init), the
#                     program TANDEMO without its debug sections and the
#                     shared libraries ldd names for it
# The kernel package is fetched once (apt-get download, unpacked with
# dpkg-deb -x, never installed) and kept in CACHE/kernel; the initramfs is
# made again only when the program or the init script is newer than it.
# Runs once at a time per CACHE (flock), so tests that start together share
# the work. Needs qemu-system-x86, busybox-static and cpio
# (tools/debian-packages-test).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 CACHE TANDEMO" >&2
  exit 64
fi
cache=$1
exe=$2
here=$(cd "$(dirname "$0")" && pwd)
init=$here/init
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
exec 9>"$cache/.lock"
flock 9

# The kernel: the version linux-image-cloud-amd64 stands for.
if [ ! -s "$cache/vmlinuz" ]; then
  pkg=$(apt-cache depends linux-image-cloud-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  if [ -z "$pkg" ]; then
    # A machine whose package lists were never fetched knows no version yet.
    apt-get update -qq
    pkg=$(apt-cache depends linux-image-cloud-amd64 | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$pkg" ] || { echo "$0: no linux-image-cloud-amd64 package is known" >&2; exit 1; }
  rm -rf "$cache/kernel"
  mkdir -p "$cache/kernel"
  (cd "$cache/kernel" && apt-get download -qq "$pkg" 2>/dev/null) ||
    { echo "$0: apt-get download $pkg failed" >&2; exit 1; }
  dpkg-deb -x "$cache"/kernel/*.deb "$cache/kernel/root"
  cp "$cache"/kernel/root/boot/vmlinuz-* "$cache/vmlinuz.new"
  rm -rf "$cache/kernel"
  mv "$cache/vmlinuz.new" "$cache/vmlinuz"
fi

# The initramfs, when the program or /init changed since it was made.
if [ -s "$cache/initrd.img" ] && [ "$cache/initrd.img" -nt "$exe" ] && [ "$cache/initrd.img" -nt "$init" ] &&
  [ "$cache/initrd.img" -nt "$0" ]; then
  exit 0
fi
root=$cache/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,dev,proc,sys,tmp,srv,etc}
cp /bin/busybox "$root/bin/busybox"
for tool in sh mount mkdir cat echo poweroff sleep stty ls; do
  ln -s busybox "$root/bin/$tool"
done
cp "$init" "$root/init"
chmod 755 "$root/init"
objcopy --strip-debug "$exe" "$root/usr/bin/tandemo"
# Every library the program loads, at the path the loader looks for it.
for lib in $(ldd "$exe" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p'); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1 > "$cache/initrd.img.new")
rm -rf "$root"
mv "$cache/initrd.img.new" "$cache/initrd.img"
