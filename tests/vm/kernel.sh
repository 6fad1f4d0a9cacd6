#!/bin/sh
# Fetches Debian's own kernel package from the machine's apt sources and
# unpacks it (no install: that would rebuild this machine's initrd) into
# CACHE/kernel, once. Prints the kernel release.
#   kernel.sh CACHE
set -eu
cache=$1
if [ -f "$cache/kernel/release" ]; then
  cat "$cache/kernel/release"
  exit 0
fi
mkdir -p "$cache/download"
package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
if [ -z "$package" ]; then
  apt-get update >/dev/null
  package=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
fi
(cd "$cache/download" && apt-get download "$package" >/dev/null)
rm -rf "$cache/kernel.part"
mkdir -p "$cache/kernel.part"
dpkg-deb -x "$cache/download/${package}_"*.deb "$cache/kernel.part"
release=${package#linux-image-}
echo "$release" >"$cache/kernel.part/release"
mv "$cache/kernel.part" "$cache/kernel"
echo "$release"
