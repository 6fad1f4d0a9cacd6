# Packs a root folder into an ext4 image for the VM, sourced by the root builders.
# pack_root ROOT IMAGE: writes IMAGE through IMAGE.part, removes ROOT, prints IMAGE.
pack_root() {
  rm -rf "$1/var/cache/apt/archives/"*.deb "$1/var/lib/apt/lists/"*
  size=$(du -smx "$1" | cut -f 1)
  rm -f "$2.part"
  # mke2fs says what it creates even with -q; only the image's path goes out.
  mke2fs -q -t ext4 -L lpk-root -d "$1" "$2.part" "$((size + size / 4 + 64))M" >&2
  mv "$2.part" "$2"
  rm -rf "$1"
  echo "$2"
}
