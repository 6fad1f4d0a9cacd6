#!/bin/sh
# Fetches a Debian release's own kernel package from the machine's apt sources
# (the release name changed, a private apt state in CACHE/apt) and unpacks it,
# without installing it, into CACHE/kernel, once. Prints the kernel release.
#   kernel.sh RELEASE CACHE
# CACHE/kernel holds:
#   release              the kernel release (6.1.0-58-amd64, 6.12.41+deb13-amd64, ...)
#   boot/vmlinuz-KREL    Debian's image, a compressed bzImage
#   boot/vmlinux-KREL    the same kernel uncompressed, which QEMU boots at its
#                        PVH entry without decompressing it under TCG (2-6 s
#                        sooner); absent where that cannot be done
#   lib/modules/KREL     the modules (from trixie on, shipped under
#                        /usr/lib/modules, xz-compressed) and depmod's index
set -eu
. "$(dirname "$0")/release.sh"
release=$1
cache=$2
mkdir -p "$cache"
# Suites that share the cache may ask at once; one builder.
exec 9>"$cache/kernel.lock"
flock 9
if [ -f "$cache/kernel/release" ]; then
  cat "$cache/kernel/release"
  exit 0
fi
release_apt_update "$release" "$cache/apt"
package=$(release_apt "$cache/apt" apt-cache depends linux-image-amd64 |
  sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
if [ -z "$package" ]; then
  echo "kernel.sh: no linux-image-amd64 in $release" >&2
  exit 1
fi
downloads=$cache/apt/cache/archives
rm -f "$downloads/"*.deb
(cd "$downloads" && release_apt "$cache/apt" apt-get -q download "$package" >/dev/null)
part=$cache/kernel.part
rm -rf "$part"
mkdir -p "$part"
dpkg-deb -x "$downloads/${package}_"*.deb "$part"
rm -f "$downloads/"*.deb
kernel_release=${package#linux-image-}
# depmod and modprobe -d look in lib/modules below the root they are given.
if [ ! -d "$part/lib/modules" ]; then
  mkdir -p "$part/lib"
  mv "$part/usr/lib/modules" "$part/lib/modules"
fi
depmod -b "$part" "$kernel_release"

# The bzImage's payload (its offset and length in the setup header, the
# kernel's own size after it) decompressed is the ELF kernel.
vmlinuz=$part/boot/vmlinuz-$kernel_release
byte() { od -An -tu"$2" -j "$1" -N "$2" "$vmlinuz" | tr -d ' '; }
setup_sectors=$(byte 497 1)
[ "$setup_sectors" != 0 ] || setup_sectors=4
start=$(((setup_sectors + 1) * 512 + $(byte 584 4)))
length=$(($(byte 588 4) - 4))
payload() { tail -c +$((start + 1)) "$vmlinuz" | head -c "$length"; }
case $(payload | od -An -tx1 -N 4 | tr -d ' ') in
  28b52ffd) decompress="zstd -dcq" ;;
  fd377a58) decompress="xz -dc" ;;
  *) decompress= ;;
esac
vmlinux=$part/boot/vmlinux-$kernel_release
if [ -n "$decompress" ] && grep -qx 'CONFIG_PVH=y' "$part/boot/config-$kernel_release" &&
  payload | $decompress >"$vmlinux" && [ "$(od -An -tx1 -N 4 "$vmlinux" | tr -d ' ')" = 7f454c46 ]; then
  :
else
  rm -f "$vmlinux"
fi

echo "$kernel_release" >"$part/release"
rm -rf "$cache/kernel"
mv "$part" "$cache/kernel"
echo "$kernel_release"
